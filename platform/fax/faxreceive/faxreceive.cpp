// faxreceive: the fax service's receiving side as a program, started by the line when a fax
// lands in the spool and none runs. It routes the spool's faxes through the registered
// routing extensions and ends when the spool is empty and nothing is in progress.
#include "platform/fax/receiving.h"

#include "base/log.h"

int main()
{
    const auto folder = fax::FaxFolder::from_environment();
    if (!folder) {
        zun_logerr("faxreceive: FAX is not set");
        return 1;
    }
    fax::ReceivingSide side(*folder);
    if (side.load() == 0)
        zun_logerr("faxreceive: no routing extension of %s can be called; the faxes stay in the spool",
            folder->root().c_str());
    // A fax that landed while this side was ending is taken on unless another side has it.
    while (side.run() && side.spool_holds_faxes()) { }
    return 0;
}
