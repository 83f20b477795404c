// faxamend: changes one job of the local fax queue. With the dispatcher's window found it
// hands each operation to the dispatcher as one job record (WM_COPYDATA); otherwise it edits
// queue.txt and the job's SHEAF itself (modify, cancel), or starts faxdispatch (re-submit,
// re-send); a suspend needs the dispatcher. The operations run in the order modify, cancel,
// suspend, re-send, re-submit, all under the fax folder's "faxamend" mutex.
#pragma once

#include <string>
#include <vector>

// The whole program: the exit code before encoding (0; 768 when an operation failed, its
// reason logged; 512 "faxamend" busy; 1024 FAX not set; 2816 usage).
int faxamend_main(const std::vector<std::string>& arguments);
