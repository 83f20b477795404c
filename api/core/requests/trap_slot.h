// The trap slot: the one handler through which the server's call-back requests (insert a
// volume, confirm, show progress, ask a question ...) reach the program while a request
// runs. The handler may rewrite the text as its answer and returns the answer word. It runs
// inside the request, so a request it sends itself fails with error 245.
//
//   KelInitTrap([](ErrorWord word, std::string& text) { return answer(word, text); });
#pragma once

#include "api/core/services/errors.h"

#include <functional>
#include <string>

using TrapHandler = std::function<ErrorWord(ErrorWord word, std::string& text)>;

// Sets the handler (an empty one clears the slot). Returns 0.
int KelInitTrap(TrapHandler handler);

// The handler's answer to the word and text; without a handler, the word unchanged.
ErrorWord KelHandleError(ErrorWord word, std::string& text);

void trap_slot_reset();
