/*
 * Drives the source manager through its triplets as an application would, mostly against scripted
 * sources. A Scripted test calls start(), which writes the script and a settings file naming it
 * into the session's folder and then opens the source. From there a page's way is enable,
 * next_event, transfer and end_transfer, and the tests check return codes, conditions and pending
 * counts along it. The others build a TwainSession directly to test loading the module, the call
 * order and the source selection.
 */
#include "twain_session.h"

#include "platform/twain/dib.h"

#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace twain_test;
using ::testing::ElementsAre;

// Reads four bytes in the machine's byte order; offset + 4 must not pass the end, which is not
// checked.
std::uint32_t u32_at(const std::vector<std::byte>& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

std::uint16_t u16_at(const std::vector<std::byte>& bytes, std::size_t offset)
{
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 2);
    return value;
}


class Scripted : public ::testing::Test {
protected:
    void start(const std::string& script, const std::string& name = "Fast Scan 3")
    {
        // The old session is destroyed before the new one is built; assignment alone would
        // construct the second while the first still exists. This matters where a test calls
        // start() several times.
        session.reset();
        session = std::make_unique<TwainSession>(
            std::vector<ListedSource> {}, name);
        const std::string path = session->dir().str("source.script");
        write_file(path, script);
        // Written by hand because the script's path lies in the session's own folder, known only
        // once the session exists. Both files must be there before open(), which opens the source
        // they describe.
        write_file(session->dir().path() / "TWAIN_32.INI",
            "[Source Manager]\nDefault=" + name + "\n[" + name + "]\nKind=scripted\nScript=" + path + "\n");
        session->open();
    }
    std::string set_log() { return read_file(session->dir().path() / "source.script.log"); }

    std::unique_ptr<TwainSession> session;
};

TEST(SourceManagerModule, IsFoundInTheWindowsFolderOnly)
{
    TwainSession present({});
    EXPECT_TRUE(twain::SourceManagerModule::load());
    std::filesystem::rename(present.dir().path() / "TWAIN_32.so", present.dir().path() / "twain_32.SO");
    EXPECT_TRUE(twain::SourceManagerModule::load()) << "the name is found ignoring case";
    std::filesystem::remove(present.dir().path() / "twain_32.SO");
    // With the file gone from this folder, load() must fail and not fall back on a search
    // elsewhere.
    EXPECT_FALSE(twain::SourceManagerModule::load());
    EXPECT_FALSE(twain::source_manager_path());
}

TEST_F(Scripted, TripletsOutOfSequenceFailWithTheSequenceCode)
{
    // Three one-bit pages of 64 by 32 pixels at 100 dpi; more than one is needed to see a pending
    // count and a reset.
    start("feeder 3 1 64 32 100 stripes\n");
    TwainSession& s = *session;
    TW_USERINTERFACE ui {0, 0, s.parent()};
    TW_PENDINGXFERS pending {};
    TW_HANDLE block = nullptr;
    win::HWND parent = s.parent();

    // State 3 again, and the manager closed while a source is open.
    EXPECT_EQ(s.to_manager(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_FAILURE);
    EXPECT_EQ(s.manager_condition(), TWCC_SEQERROR);
    EXPECT_EQ(s.to_manager(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_FAILURE);
    EXPECT_EQ(s.manager_condition(), TWCC_SEQERROR);

    // data points at a local of the type its argument expects, so that the state is the reason for
    // a refusal.
    struct Step {
        const char* what;
        TW_UINT32 group;
        TW_UINT16 argument;
        TW_UINT16 message;
        TW_MEMREF data;
    };
    // These belong to state 5 or later; with the source open but not enabled they must all be
    // refused.
    const Step in_state_4[] = {
        {"transfer", DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &block},
        {"end transfer", DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending},
        {"reset", DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending},
        {"disable", DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui},
    };
    for (const Step& step : in_state_4) {
        EXPECT_EQ(s.to_source(step.group, step.argument, step.message, step.data), TWRC_FAILURE) << step.what;
        EXPECT_EQ(s.source_condition(), TWCC_SEQERROR) << step.what;
    }

    // Set while still in state 4, since the enabled source refuses capability changes, as checked
    // below.
    ASSERT_EQ(s.set_one_value(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    ASSERT_EQ(s.enable(), TWRC_SUCCESS);
    EXPECT_EQ(s.enable(), TWRC_FAILURE);
    EXPECT_EQ(s.source_condition(), TWCC_SEQERROR);
    EXPECT_EQ(s.set_one_value(CAP_XFERCOUNT, TWTY_INT16, 1), TWRC_FAILURE) << "capabilities are set in state 4";
    EXPECT_EQ(s.source_condition(), TWCC_SEQERROR);
    EXPECT_EQ(s.to_manager(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s.source()), TWRC_FAILURE);
    EXPECT_EQ(s.manager_condition(), TWCC_SEQERROR);
    // The event has been raised but the application has not processed it, so the source is still
    // in state 5.
    EXPECT_EQ(s.to_source(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &block), TWRC_FAILURE) << "no event taken yet";

    ASSERT_EQ(s.next_event(), MSG_XFERREADY);
    EXPECT_EQ(s.to_source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE) << "state 6";
    EXPECT_EQ(s.source_condition(), TWCC_SEQERROR);
    ASSERT_TRUE(s.transfer());
    // The page has been handed over but not ended; a second get must wait for end_transfer().
    EXPECT_EQ(s.to_source(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &block), TWRC_FAILURE) << "state 7";
    EXPECT_EQ(s.end_transfer(), 2);
    // The reset drops the two pages left and leads back to state 5, where disabling is allowed.
    EXPECT_EQ(s.to_source(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(s.to_source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
}

TEST(SourceManager, AnApplicationThatHasNotOpenedTheManagerIsOutOfSequence)
{
    // The session is built but open() is not called, so the manager has not seen MSG_OPENDSM from
    // this application.
    TwainSession s({});
    TW_IDENTITY identity {};
    EXPECT_EQ(s.to_manager(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &identity), TWRC_FAILURE);
    EXPECT_EQ(s.manager_condition(), TWCC_SEQERROR);
}

TEST_F(Scripted, EventsArePostedToTheParentAndClaimedByProcessEvent)
{
    start("");
    TwainSession& s = *session;
    // Posted before enabling, so this foreign message comes out of the queue ahead of the source's
    // event.
    win::PostMessage(s.parent(), win::WM_USER + 5, 0, 0);
    ASSERT_EQ(s.enable(), TWRC_SUCCESS);

    win::MSG other;
    ASSERT_TRUE(win::PeekMessage(&other, nullptr, 0, 0, win::PM_REMOVE));
    // 77 is there to be overwritten: MSG_NULL afterwards proves that the call sets TWMessage even
    // for a message it does not claim.
    TW_EVENT event {&other, 77};
    EXPECT_EQ(s.to_source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
    EXPECT_EQ(event.TWMessage, MSG_NULL);

    win::MSG ours;
    ASSERT_TRUE(win::PeekMessage(&ours, nullptr, 0, 0, win::PM_REMOVE));
    EXPECT_EQ(ours.hwnd, s.parent());
    EXPECT_EQ(ours.message, TWAIN_EVENT_MESSAGE);
    event = {&ours, MSG_NULL};
    EXPECT_EQ(s.to_source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
    EXPECT_EQ(event.TWMessage, MSG_XFERREADY);
    // The same message a second time: the event itself was handed out already, so only MSG_NULL is
    // left.
    EXPECT_EQ(s.to_source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT)
        << "a stale event is still the source's";
    EXPECT_EQ(event.TWMessage, MSG_NULL);
}

TEST_F(Scripted, TheInterfaceAloneClosesWithOk)
{
    start("");
    TwainSession& s = *session;
    TW_USERINTERFACE ui {1, 1, s.parent()};
    ASSERT_EQ(s.to_source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &ui), TWRC_SUCCESS);
    EXPECT_EQ(s.next_event(), MSG_CLOSEDSOK);
    EXPECT_EQ(s.to_source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
}

TEST_F(Scripted, FeederPagesComeAsDibsInMovableBlocksUntilNoneIsPending)
{
    start("feeder 3 8 100 40 300 stripes\nflatbed 1 10 10 100 white\n");
    TwainSession& s = *session;
    ASSERT_EQ(s.set_one_value(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    ASSERT_EQ(s.enable(), TWRC_SUCCESS);
    ASSERT_EQ(s.next_event(), MSG_XFERREADY);
    for (int left : {2, 1, 0}) {
        auto dib = s.transfer();
        ASSERT_TRUE(dib);
        // 40 bytes of header, 1024 of colour table and 4000 of pixels make 5064; a row of 100
        // bytes is already a multiple of four and gets no padding.
        ASSERT_EQ(dib->size(), 40u + 256 * 4 + 100 * 40);
        EXPECT_EQ(u32_at(*dib, 0), 40u);
        EXPECT_EQ(u32_at(*dib, 4), 100u);
        EXPECT_EQ(u32_at(*dib, 8), 40u);
        EXPECT_EQ(u16_at(*dib, 14), 8u);
        EXPECT_EQ(u32_at(*dib, 24), 11811u);
        EXPECT_EQ(s.end_transfer(), left);
    }
    TW_USERINTERFACE ui {0, 0, s.parent()};
    EXPECT_EQ(s.to_source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS) << "back in state 5";
    auto loaded = s.get(CAP_FEEDERLOADED, MSG_GETCURRENT);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(twain::item_number(loaded->item_type, loaded->items[0]), 0) << "the feeder is empty now";

    // The feeder is still enabled but used up, so this run shows whether the source turns to the
    // flatbed; the width of 10 instead of 100 tells the pages apart.
    ASSERT_EQ(s.enable(), TWRC_SUCCESS);
    ASSERT_EQ(s.next_event(), MSG_XFERREADY);
    auto flatbed = s.transfer();
    ASSERT_TRUE(flatbed);
    EXPECT_EQ(u32_at(*flatbed, 4), 10u) << "an empty feeder leaves the flatbed page";
    EXPECT_EQ(s.end_transfer(), 0);
}

TEST_F(Scripted, TransferCountLimitsTheBatch)
{
    start("feeder 5 1 16 16 100 black\n");
    TwainSession& s = *session;
    ASSERT_EQ(s.set_one_value(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    // Two of the five pages: the first end_transfer() must report 1 and not 4.
    ASSERT_EQ(s.set_one_value(CAP_XFERCOUNT, TWTY_INT16, 2), TWRC_SUCCESS);
    ASSERT_EQ(s.enable(), TWRC_SUCCESS);
    ASSERT_EQ(s.next_event(), MSG_XFERREADY);
    ASSERT_TRUE(s.transfer());
    EXPECT_EQ(s.end_transfer(), 1);
    ASSERT_TRUE(s.transfer());
    EXPECT_EQ(s.end_transfer(), 0);
}

TEST_F(Scripted, FaultsOfTheScript)
{
    {
        SCOPED_TRACE("a failing second transfer");
        start("feeder 3 1 16 16 100 black\nfault transfer 2\n");
        ASSERT_EQ(session->set_one_value(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
        ASSERT_EQ(session->enable(), TWRC_SUCCESS);
        ASSERT_EQ(session->next_event(), MSG_XFERREADY);
        ASSERT_TRUE(session->transfer());
        EXPECT_EQ(session->end_transfer(), 2);
        TW_UINT16 rc = 0;
        // The fault hits the second transfer, although the pending count of 2 still includes that
        // page.
        EXPECT_FALSE(session->transfer(&rc));
        EXPECT_EQ(rc, TWRC_FAILURE);
        EXPECT_EQ(session->source_condition(), TWCC_OPERATIONERROR);
        // end_transfer() is due after a failed transfer as well: it takes the count from 2 to 1,
        // and the third page then arrives normally.
        EXPECT_EQ(session->end_transfer(), 1) << "the failed page is dropped";
        EXPECT_TRUE(session->transfer());
    }
    {
        SCOPED_TRACE("a close request before any transfer");
        start("fault close-request\n");
        ASSERT_EQ(session->enable(), TWRC_SUCCESS);
        EXPECT_EQ(session->next_event(), MSG_CLOSEDSREQ);
    }
    {
        SCOPED_TRACE("an empty feeder");
        start("feeder 4 1 16 16 100 black\nfault empty-feeder\n");
        auto loaded = session->get(CAP_FEEDERLOADED);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(twain::item_number(loaded->item_type, loaded->items[0]), 0);
    }
    {
        SCOPED_TRACE("the supported capabilities not as an array");
        start("fault supported-caps onevalue\n");
        // TWON_DONTCARE16 leaves the container to the source, which here answers with a single
        // value.
        TW_CAPABILITY cap {CAP_SUPPORTEDCAPS, TWON_DONTCARE16, nullptr};
        ASSERT_EQ(session->to_source(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_SUCCESS);
        EXPECT_EQ(cap.ConType, TWON_ONEVALUE);
        // The container belongs to the caller after a successful get.
        sys::GlobalFree(cap.hContainer);
    }
}

TEST_F(Scripted, CapabilitiesAnswerByTheirContainers)
{
    // A range line gives lowest, highest, step, default and current value: here 50 to 600 by 1,
    // default 300, current 200. In the enum line two numbers come before the three items 0, 1 and
    // 2.
    start("cap ICAP_PIXELTYPE enum UINT16 0 0 0 1 2\n"
          "cap ICAP_XRESOLUTION range FIX32 50 600 1 300 200\n"
          "cap CAP_DUPLEXENABLED onevalue BOOL 0\n"
          "cap 0x1202 onevalue STR32 ABC-123\n");
    TwainSession& s = *session;
    auto supported = s.get(CAP_SUPPORTEDCAPS);
    ASSERT_TRUE(supported);
    EXPECT_EQ(supported->con_type, TWON_ARRAY);
    std::vector<double> caps;
    for (const auto& item : supported->items)
        caps.push_back(twain::item_number(TWTY_UINT16, item));
    // The list comes in ascending order of the capability numbers and includes ones the script
    // does not name, such as ICAP_XFERMECH.
    EXPECT_THAT(caps, ElementsAre(CAP_XFERCOUNT, ICAP_PIXELTYPE, ICAP_XFERMECH, CAP_SUPPORTEDCAPS,
                          CAP_DUPLEXENABLED, ICAP_XRESOLUTION, 0x1202));

    auto pixel = s.get(ICAP_PIXELTYPE);
    ASSERT_TRUE(pixel);
    EXPECT_EQ(pixel->con_type, TWON_ENUMERATION);
    EXPECT_EQ(pixel->items.size(), 3u);
    EXPECT_EQ(s.set_one_value(ICAP_PIXELTYPE, TWTY_UINT16, 2), TWRC_SUCCESS);
    EXPECT_EQ(s.set_one_value(ICAP_PIXELTYPE, TWTY_UINT16, 5), TWRC_FAILURE);
    EXPECT_EQ(s.source_condition(), TWCC_BADVALUE);
    pixel = s.get(ICAP_PIXELTYPE, MSG_GETCURRENT);
    ASSERT_TRUE(pixel);
    EXPECT_EQ(pixel->con_type, TWON_ONEVALUE);
    EXPECT_EQ(twain::item_number(pixel->item_type, pixel->items[0]), 2);

    auto resolution = s.get(ICAP_XRESOLUTION, MSG_GETCURRENT);
    ASSERT_TRUE(resolution);
    EXPECT_EQ(twain::item_number(TWTY_FIX32, resolution->items[0]), 200);
    EXPECT_EQ(s.set_one_value(ICAP_XRESOLUTION, TWTY_FIX32, 1200), TWRC_FAILURE) << "outside the range";
    resolution = s.get(ICAP_XRESOLUTION, MSG_GETDEFAULT);
    ASSERT_TRUE(resolution);
    EXPECT_EQ(twain::item_number(TWTY_FIX32, resolution->items[0]), 300);

    auto barcode = s.get(0x1202);
    ASSERT_TRUE(barcode);
    EXPECT_EQ(twain::item_text(barcode->items[0]), "ABC-123");

    EXPECT_EQ(s.set_one_value(ICAP_CONTRAST, TWTY_FIX32, 10), TWRC_FAILURE);
    EXPECT_EQ(s.source_condition(), TWCC_CAPUNSUPPORTED);
    // This capability exists but cannot be set, hence another condition than for the unknown one
    // above.
    EXPECT_EQ(s.set_one_value(CAP_SUPPORTEDCAPS, TWTY_UINT16, 1), TWRC_FAILURE);
    EXPECT_EQ(s.source_condition(), TWCC_CAPBADOPERATION);
}

TEST_F(Scripted, EverySetIsLogged)
{
    start("feeder 0 1 16 16 100 black\ncap CAP_DUPLEXENABLED onevalue BOOL 1\n");
    TwainSession& s = *session;
    // INT16 is sent for a boolean capability; it is accepted, and the log keeps the type as sent.
    EXPECT_EQ(s.set_one_value(CAP_FEEDERENABLED, TWTY_INT16, 0), TWRC_SUCCESS);
    EXPECT_EQ(s.set_one_value(CAP_DUPLEXENABLED, TWTY_INT16, 0), TWRC_SUCCESS);
    EXPECT_EQ(s.set_one_value(CAP_XFERCOUNT, TWTY_INT16, 1), TWRC_SUCCESS);
    EXPECT_EQ(s.set_one_value(CAP_AUTOFEED, TWTY_INT16, 1), TWRC_FAILURE);
    EXPECT_EQ(set_log(),
        "CAP_FEEDERENABLED onevalue INT16 0\n"
        "CAP_DUPLEXENABLED onevalue INT16 0\n"
        "CAP_XFERCOUNT onevalue INT16 1\n"
        "CAP_AUTOFEED onevalue INT16 1 (refused)\n");
}

TEST(SourceList, SelectSourceShowsTheListAndKeepsTheChoiceAsDefault)
{
    TwainSession s({{"Alpha", "scripted", "Script=/none"}, {"Fast Scan 3", "scripted", "Script=/none"},
                       {"Gamma", "sane", ""}},
        "Fast Scan 3");
    win::HWND parent = s.parent();
    ASSERT_EQ(s.to_manager(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);

    TW_IDENTITY identity {};
    std::vector<std::string> listed;
    // MSG_GETFIRST starts the walk and MSG_GETNEXT goes on until a code other than success ends
    // it.
    for (TW_UINT16 message = MSG_GETFIRST;
         s.to_manager(DG_CONTROL, DAT_IDENTITY, message, &identity) == TWRC_SUCCESS; message = MSG_GETNEXT)
        listed.push_back(identity.ProductName);
    EXPECT_THAT(listed, ElementsAre("Alpha", "Fast Scan 3", "Gamma"));
    EXPECT_EQ(s.to_manager(DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity), TWRC_ENDOFLIST);

    ASSERT_EQ(s.to_manager(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &identity), TWRC_SUCCESS);
    EXPECT_STREQ(identity.ProductName, "Fast Scan 3");
    EXPECT_STREQ(identity.Manufacturer, "North Imaging");

    std::vector<std::string> shown;
    int selected = -1;
    // MSG_USERSELECT returns only after the modal dialog has closed, so the clicks are queued
    // before the call. What the dialog showed is stored and compared afterwards.
    s.ui().then([&] {
        win::HWND dialog = s.ui().window(win::DIALOG_CLASS, "Select Source");
        shown = s.ui().items(dialog, 1001);
        selected = s.ui().selection(dialog, 1001);
        s.ui().pick(dialog, 1001, "Gamma");
        s.ui().click(dialog, win::IDOK);
    });
    // Cleared so that the name found afterwards must come from the call.
    std::memset(&identity, 0, sizeof identity);
    ASSERT_EQ(s.to_manager(DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &identity), TWRC_SUCCESS);
    EXPECT_THAT(shown, ElementsAre("Alpha", "Fast Scan 3", "Gamma"));
    EXPECT_EQ(selected, 1);
    EXPECT_STREQ(identity.ProductName, "Gamma");
    ASSERT_EQ(s.to_manager(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &identity), TWRC_SUCCESS);
    EXPECT_STREQ(identity.ProductName, "Gamma") << "the choice becomes the default";

    s.ui().then([&] { s.ui().click(s.ui().window(win::DIALOG_CLASS, "Select Source"), win::IDCANCEL); });
    EXPECT_EQ(s.to_manager(DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &identity), TWRC_CANCEL);

    std::strcpy(identity.ProductName, "Nothing Here");
    EXPECT_EQ(s.to_manager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity), TWRC_FAILURE);
    EXPECT_EQ(s.manager_condition(), TWCC_NODS);
    // Alpha is in the list, yet its script cannot be opened; the condition is the same as for an
    // unknown name.
    std::strcpy(identity.ProductName, "Alpha");
    EXPECT_EQ(s.to_manager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity), TWRC_FAILURE)
        << "a scripted source whose script is missing";
    EXPECT_EQ(s.manager_condition(), TWCC_NODS);
}

} // namespace
