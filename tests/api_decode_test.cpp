#include <gtest/gtest.h>

#include "quarrin.h"
