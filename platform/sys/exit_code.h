// The one rule by which the system's exit codes travel through the 8-bit exit status of
// this platform. Some programs of the system end with codes that are multiples of 256 (the
// reason in the high byte) or with -1; a program passes encode_exit_code(code) to exit()
// and whoever started it reads decode_exit_status(status) back:
//
//   code                        status      read back
//   0 .. 128                    the same    the same
//   256 * k, k = 1 .. 126       128 + k     256 * k
//   -1                          255         -1
//   anything else               255         -1   (never 0: a failure stays a failure)
//
// Outside programs that end with 129 .. 254 are read as multiples of 256 and 255 as -1:
// the size changes, a non-zero code stays non-zero.
#pragma once

namespace sys {

int encode_exit_code(int code);
int decode_exit_status(int status);

} // namespace sys
