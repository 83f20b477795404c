// HP Roman-8 to ISO 8859-1: the page viewer and the text metrics read texts written in the
// Roman-8 symbol set through fonts laid out in Latin 1.
#pragma once

// The ISO 8859-1 code of a Roman-8 character code. Characters Latin 1 lacks map to a near
// one (the lira sign to the pound sign, the long dash to '-'); codes below 0xA0 are the same
// in both. A code outside 0-255 is read as its low byte, as a signed char's code is.
int KelRoman8toISO8859_1(int code);
