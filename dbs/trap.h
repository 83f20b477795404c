// The trap through which a request body reports an event to the client while the request
// runs: the host stores its callback with DbsInitTrap, and DbsHandleError hands each word
// and text to it.
#pragma once

void trap_reset();
