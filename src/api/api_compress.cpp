#include "quarrin.h"
