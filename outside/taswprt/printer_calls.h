// Inside the print dialog library: the printer forwards the program connected.
#pragma once

#include "outside/taswprt/taswprt.h"

// The connected calls; null while none are connected.
const TaswprtPrinterCalls* taswprt_connected_calls();
