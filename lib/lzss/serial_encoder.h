// The encoder on the calling thread: one pass over the input, each byte's
// oldest string out of its tree and the new one in, the match read where an
// item starts.
#ifndef QUARRIN_LZSS_SERIAL_ENCODER_H
#define QUARRIN_LZSS_SERIAL_ENCODER_H

#include "lzss/coder.h"

namespace quarrin {

// Compresses the coder's input through its sink, starting with the bytes
// already read into coder.inputBlock (from inputNext to inputEnd), with the
// running count reported and the statistics left in the coder.  The ring starts from the
// carry the coder holds and leaves the next one there.
void EncodeSerially(Coder& coder);

}  // namespace quarrin

#endif  // QUARRIN_LZSS_SERIAL_ENCODER_H
