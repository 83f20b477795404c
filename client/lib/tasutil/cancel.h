// Cancel polling of long-running client work. Each poll hands a progress request (251) with
// a line of text to the installed trap handler, which shows or updates the wait box and
// lets the user press Cancel; polls closer together than the given seconds are skipped.
//
//   for (...) {
//       if (ErrorWord stop = IuCheckCancelReport(count)) return stop;   // 252: cancelled
//   }
#pragma once

#include "api/core/services/errors.h"
#include "client/lib/tasutil/message_texts.h"

#include <string>

// 0 to go on, else the handler's answer (252 when the user cancelled). seconds 0 always
// polls; otherwise a poll less than that many seconds after the last one is skipped, unless
// the clock has passed midnight since.
ErrorWord IuCheckCancel(const std::string& text, int seconds);
// Polls at most every 5 seconds with the text of the key.
ErrorWord IuCheckCancelProcess(MessageKey key);
// Polls at most every 5 seconds with the PROCESSING_RPT text applied to the count.
ErrorWord IuCheckCancelReport(long count);

// Forgets the last poll, the kept key and the report format (for tests).
void cancel_polling_reset();
