// pdbunwrap's run: each database named, read, checked and written out.
#ifndef PDBWRAP_UNWRAP_UNWRAP_H_
#define PDBWRAP_UNWRAP_UNWRAP_H_

#include "unwrap/options.h"

namespace unwrap {

// Unwraps (or lists) every database of `options`; returns the exit status.
int run(const Options& options);

}  // namespace unwrap

#endif  // PDBWRAP_UNWRAP_UNWRAP_H_
