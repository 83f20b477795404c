/*
 * Runs dialogs, painted windows, MDI pages, help requests and grids with a QtView present, and
 * checks that the Qt widgets and the window model agree in both directions. Tests that drive
 * windows create a TestDriver and a QtView on it, act through one side and read the result from
 * the other. Window procedures are plain functions, so they hand their findings over through the
 * namespace pointers seen and grid_clicks, which point at a test's local variables and must be set
 * before messages arrive. Steps given to the driver's then are queued before the modal dialog
 * opens and run while it is up.
 */
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/qt/qt_view.h"
#include "platform/win/tests/sample_ids.h"
#include "sample.rc.h"

#include "testing/temp_dir.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <tuple>
#include <vector>

namespace {

using namespace win;

class QtViewTest : public ::testing::Test {
protected:
    // Qt picks its platform plugin when the application object is built, so the variable has to be
    // in place by then. The final 1 replaces a value already in the environment, and the tests
    // need no display.
    static void SetUpTestSuite() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

// What reached the user name box and the OK button, and what the dialog made of it.
struct Seen {
    std::vector<std::tuple<int, UINT, WPARAM, LPARAM>> input;
    std::string user;
};

// Borrowed pointer to the running test's record. Recorder and LoginProc use it without a null
// check, so it must be set before the dialog opens and stay valid until it closes.
Seen* seen = nullptr;
WNDPROC edit_procedure = nullptr;
WNDPROC button_procedure = nullptr;

bool is_input(UINT message)
{
    // The first range ends one past WM_SYSCHAR to take in WM_SYSDEADCHAR, and the mouse range
    // stops before the wheel messages. Painting and focus messages fall outside, so they can't
    // make two recordings differ.
    return (message >= WM_KEYDOWN && message <= WM_SYSCHAR + 1)
        || (message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK)
        || (message >= GESTURE_FOCUS && message <= GESTURE_SCROLL);
}

// Stands in for the procedures of both controls: it notes input first, then lets the control's
// former procedure do the real work, so the edit still takes text and the button still sends its
// command.
LRESULT Recorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const int id = GetDlgCtrlID(window);
    if (is_input(message))
        seen->input.emplace_back(id, message, wParam, lParam);
    return CallWindowProc(
        id == IDC_USER ? edit_procedure : button_procedure, window, message, wParam, lParam);
}

INT_PTR LoginProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        edit_procedure = reinterpret_cast<WNDPROC>(SetWindowLongPtr(
            GetDlgItem(dialog, IDC_USER), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Recorder)));
        button_procedure = reinterpret_cast<WNDPROC>(SetWindowLongPtr(
            GetDlgItem(dialog, IDOK), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Recorder)));
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            seen->user = GetDlgItemText(dialog, IDC_USER);
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// Blocks until LoginProc calls EndDialog and returns the value given there, so the steps that
// close the dialog must be queued beforehand.
INT_PTR run_login()
{
    return DialogBoxParam(&sample_resources, "DIALOG_LOGIN", nullptr, LoginProc);
}

// Takes lower-case letters only, since the key code is counted from 'a': for 'n' it is Qt::Key_A +
// 13, which is Qt::Key_N. Press and release are sent straight to the widget, so they don't depend
// on Qt's keyboard focus.
void type_into(QWidget* widget, const char* text)
{
    for (const char* c = text; *c; ++c) {
        const QString key {QLatin1Char(*c)};
        const auto code = Qt::Key_A + (*c - 'a');
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, key);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, key);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

void click(QWidget* widget)
{
    const QPointF centre(widget->width() / 2, widget->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, centre, widget->mapToGlobal(centre), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, widget->mapToGlobal(centre),
        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

TEST_F(QtViewTest, TypingAndClickingInTheWidgetsReachTheModelAsTheDriversInput)
{
    // Both runs show the dialog (so it has the same geometry, from the view's fonts); the
    // first one acts through the driver, the second through the widgets.
    Seen by_driver;
    {
        // Set before the dialog exists. The inner block destroys this view and driver before the
        // second run builds its own pair.
        seen = &by_driver;
        TestDriver ui;
        QtView view(&ui);
        ui.then([&] { ui.focus(ui.dialog("DIALOG_LOGIN"), IDC_USER); });
        ui.then([&] {
            ui.type("anna");
            ui.click(ui.dialog("DIALOG_LOGIN"), IDOK);
        });
        EXPECT_EQ(run_login(), IDOK);
    }
    Seen by_widgets;
    {
        seen = &by_widgets;
        TestDriver ui;
        QtView view(&ui);
        ui.then([&] { ui.focus(ui.dialog("DIALOG_LOGIN"), IDC_USER); });
        ui.then([&] {
            const HWND dialog = ui.dialog("DIALOG_LOGIN");
            view.sync();
            type_into(view.widget(GetDlgItem(dialog, IDC_USER)), "anna");
            click(view.widget(GetDlgItem(dialog, IDOK)));
        });
        EXPECT_EQ(run_login(), IDOK);
    }
    seen = nullptr;
    EXPECT_EQ(by_driver.user, "anna");
    EXPECT_EQ(by_widgets.user, "anna");
    // A floor on the count, since two empty recordings would also compare equal in the next check.
    EXPECT_GE(by_driver.input.size(), 7u);
    EXPECT_EQ(by_widgets.input, by_driver.input);
}

TEST_F(QtViewTest, WidgetsFollowTheModelAndAScreenshotHasTheDialogsSize)
{
    Seen record;
    // Recorder writes through seen as soon as input arrives, so a record is needed even though
    // this test never reads it.
    seen = &record;
    TestDriver ui;
    QtView view(&ui);
    TempDir dir;
    const std::string path = dir.str("login.png");
    RECT frame {};
    QString shown_text;
    ui.then([&] { ui.type(ui.dialog("DIALOG_LOGIN"), IDC_USER, "maria"); });
    ui.then([&] {
        const HWND dialog = ui.dialog("DIALOG_LOGIN");
        view.sync();
        shown_text = static_cast<QLineEdit*>(view.widget(GetDlgItem(dialog, IDC_USER)))->text();
        GetWindowRect(dialog, &frame);
        ui.screenshot(dialog, path);
        // A path in a folder that does not exist has to raise DriverError. EXPECT_THROW catches
        // it, so the step goes on to Escape, which ends the dialog with IDCANCEL.
        EXPECT_THROW(ui.screenshot(dialog, dir.str("no-such-folder/x.png")), DriverError);
        ui.key(VK_ESCAPE);
    });
    EXPECT_EQ(run_login(), IDCANCEL);
    seen = nullptr;
    EXPECT_EQ(shown_text, QStringLiteral("maria"));

    const QImage shot(QString::fromStdString(path));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(frame.right - frame.left, frame.bottom - frame.top));
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 3u);
}

// Fills only the top left 30 by 20 pixels of the client area and leaves the rest to the
// background, so a test can tell painted pixels from unpainted ones. Other messages get the
// default handling.
LRESULT PaintBlue(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT)
        return DefWindowProc(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    const HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    RECT box {0, 0, 30, 20};
    FillRect(dc, &box, brush);
    DeleteObject(brush);
    EndPaint(window, &paint);
    return 0;
}

TEST_F(QtViewTest, WindowsOfTheProgramsClassesShowWhatTheirPaintingDrew)
{
    TestDriver ui;
    QtView view(&ui);
    WNDCLASS page_class;
    page_class.lpfnWndProc = PaintBlue;
    page_class.lpszClassName = "KelDisplay";
    ASSERT_TRUE(RegisterClass(page_class));
    const HWND page = CreateWindowEx(0, "KelDisplay", "Page 1", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
        10, 10, 200, 150, nullptr, nullptr, nullptr, nullptr);
    InvalidateRect(page, nullptr, TRUE);
    ui.pump();
    const auto picture = view.picture(page);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(200, 150));
    POINT client {0, 0};
    ClientToScreen(page, &client);
    // The picture covers the whole window, whose corner is at screen (10, 10), so taking 10 from
    // the client origin gives its place in the picture. Adding 5 lands inside the blue box.
    const QPoint inside(client.x - 10 + 5, client.y - 10 + 5);
    EXPECT_EQ(picture->pixel(inside) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(picture->pixel(inside + QPoint(40, 40)) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(QtViewTest, DocumentWindowsOfAnMdiClientAreSubWindowsOfAnMdiArea)
{
    TestDriver ui;
    QtView view(&ui);
    WNDCLASS frame_class;
    frame_class.lpfnWndProc = DefWindowProc;
    frame_class.lpszClassName = "DocDisplay";
    RegisterClass(frame_class);
    WNDCLASS page_class;
    page_class.lpfnWndProc = DefMDIChildProc;
    page_class.lpszClassName = "KelDisplay";
    RegisterClass(page_class);
    const HWND frame = CreateWindowEx(0, "DocDisplay", "Display", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
        0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    CLIENTCREATESTRUCT ccs {nullptr, 40043};
    const HWND client = CreateWindowEx(0, "MDICLIENT", "", WS_CHILD | WS_VISIBLE, 0, 0, 600, 400,
        frame, control_id(599), nullptr, &ccs);
    MDICREATESTRUCT mcs;
    mcs.szClass = "KelDisplay";
    mcs.szTitle = "Page 1";
    mcs.x = mcs.y = mcs.cx = mcs.cy = CW_USEDEFAULT;
    SendMessage(client, WM_MDICREATE, 0, to_lparam(&mcs));
    mcs.szTitle = "Page 2";
    SendMessage(client, WM_MDICREATE, 0, to_lparam(&mcs));
    view.sync();
    auto* area = qobject_cast<QMdiArea*>(view.widget(client));
    ASSERT_TRUE(area);
    ASSERT_EQ(area->subWindowList().size(), 2);
    // A new MDI child is activated when it is created, so the page made last is the active one.
    EXPECT_EQ(area->activeSubWindow()->windowTitle(), QStringLiteral("Page 2"));
}

// Without a host for answers the view carries out shell and help requests itself: files and
// help pages go to the URL opener, a help file "x.chm" standing for a folder of topic pages
// and pop-up texts; pop-ups show as a label; WinHelp has no viewer.
TEST_F(QtViewTest, ShellAndHelpRequestsGoToTheUrlOpenerAndAPopupLabel)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "guide.chm");
    std::ofstream(dir.path() / "guide.chm" / "OPTIONS.htm") << "<p>options</p>";
    std::ofstream(dir.path() / "guide.chm" / "FIELD.txt") << "  The field's hint.\n";
    std::ofstream(dir.path() / "letter.doc") << "x";
    QtView view;
    std::vector<std::string> opened;
    bool accept = true;
    view.set_url_opener([&](const std::string& url) {
        opened.push_back(url);
        return accept;
    });
    const std::string root = dir.path().string();
    const std::string file_url = "file://" + root;

    // ShellExecute reports success with a value above 32. The relative name is resolved against
    // the directory argument, as the first entry of opened shows.
    EXPECT_GT(ShellExecute(nullptr, "open", "letter.doc", "", root, SW_SHOWNORMAL), 32);
    EXPECT_GT(ShowInFolder(nullptr, root + "/letter.doc"), 32);
    EXPECT_EQ(ShellExecute(nullptr, "open", root + "/missing.doc", "", "", SW_SHOWNORMAL), SE_ERR_FNF);
    accept = false;
    // The opener is asked and refuses, which comes back as SE_ERR_NOASSOC. The address is recorded
    // all the same, with the backslash turned into a slash.
    EXPECT_EQ(ShellExecute(nullptr, "open", root + "\\letter.doc", "", "", SW_SHOWNORMAL), SE_ERR_NOASSOC);
    accept = true;
    EXPECT_TRUE(HtmlHelp(nullptr, root + "/guide.chm::/OPTIONS.htm", HH_DISPLAY_TOPIC, 0));
    EXPECT_FALSE(HtmlHelp(nullptr, root + "/guide.chm::/NONE.htm", HH_DISPLAY_TOPIC, 0));
    // Four entries for six requests: the bare folder comes from ShowInFolder, the second letter is
    // the refused one, and the missing document and missing topic never reached the opener.
    EXPECT_EQ(opened, (std::vector<std::string> {file_url + "/letter.doc", file_url,
                          file_url + "/letter.doc", file_url + "/guide.chm/OPTIONS.htm"}));

    // Pop-ups: the text of the request, else the topic's text file, as plain text.
    HH_POPUP popup;
    popup.pt = POINT {30, 40};
    popup.clrBackground = 0xE0FFFF;
    EXPECT_TRUE(HtmlHelp(nullptr, root + "/guide.chm::/FIELD.txt", HH_DISPLAY_TEXT_POPUP, 0, &popup));
    ASSERT_TRUE(view.help_popup());
    EXPECT_EQ(view.help_popup()->text(), QStringLiteral("The field's hint."));
    EXPECT_EQ(view.help_popup()->pos(), QPoint(30, 40));
    // A COLORREF keeps red in its low byte, so 0xE0FFFF is red FF, green FF and blue E0.
    EXPECT_EQ(view.help_popup()->palette().color(QPalette::ToolTipBase), QColor(0xFF, 0xFF, 0xE0));
    popup.pszText = "<b>Surname</b>";
    EXPECT_TRUE(HtmlHelp(nullptr, "", HH_DISPLAY_TEXT_POPUP, 0, &popup));
    EXPECT_EQ(view.help_popup()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.help_popup()->text(), QStringLiteral("<b>Surname</b>"));
    EXPECT_TRUE(HtmlHelp(nullptr, "", HH_CLOSE_ALL, 0));
    QApplication::processEvents();
    EXPECT_FALSE(view.help_popup());

    EXPECT_FALSE(WinHelp(nullptr, root + "/main.hlp", HELP_CONTENTS, ULONG_PTR {0}));
    EXPECT_EQ(opened.size(), 4u);
}

} // namespace

namespace {

std::vector<std::pair<int, int>>* grid_clicks = nullptr;

// Reads the lParam of every WM_NOTIFY as an NMGRIDCELL without looking at the notification code,
// so only grids may notify this window while grid_clicks is set.
LRESULT GridOwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY && grid_clicks) {
        const auto* cell = from_lparam<NMGRIDCELL>(lParam);
        grid_clicks->emplace_back(cell->iRow, cell->iColumn);
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// How many pixels of the picture inside the rectangle are dark (text).
int dark_pixels(const QImage& picture, QRect inside)
{
    int count = 0;
    // QRect's bottom and right edges belong to the rectangle, hence <=. The limit of 100 keeps the
    // fixed cells' grey, 0xC0C0C0 with a grey value of 192, from counting as text.
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (qGray(picture.pixel(x, y)) < 100)
                ++count;
    return count;
}

} // namespace

TEST_F(QtViewTest, GridsAreTablesOfTheModelsCellsAndClicksOnThemReachTheModel)
{
    TestDriver ui;
    QtView view(&ui);
    std::vector<std::pair<int, int>> clicks;
    grid_clicks = &clicks;
    WNDCLASS owner_class;
    owner_class.lpfnWndProc = GridOwnerProc;
    owner_class.lpszClassName = "GridOwner";
    ASSERT_TRUE(RegisterClass(owner_class));
    const HWND owner = CreateWindowEx(0, "GridOwner", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr,
        nullptr, nullptr, nullptr);
    const HWND grid = CreateWindowEx(0, GRID_CLASS, "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 280, 180,
        owner, control_id(5), nullptr, nullptr);
    Grid_SetSize(grid, 3, 3);
    Grid_SetFixed(grid, 1, 1);
    Grid_SetText(grid, 0, 1, "A");
    Grid_SetFormat(grid, 0, 1, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    Grid_SetText(grid, 1, 0, "Background");
    Grid_SetText(grid, 1, 1, "Customer");
    Grid_AutoSize(grid);
    const auto picture = view.picture(owner);
    ASSERT_TRUE(picture);
    // The cells as the model lays them out, in the picture: the grid's client area begins
    // inside its border.
    const auto cell = [&](int row, int column) {
        const RECT rect = Grid_GetCellRect(grid, row, column);
        // The 11 is the grid's position of 10 plus its border of 1. RECT's right edge is exclusive
        // and QRect's inclusive, so 1 comes off for that and 1 more to leave out the cell's last
        // pixel: a cell from 0 to 50 becomes 11 to 59.
        return QRect(QPoint(11 + rect.left, 11 + rect.top), QPoint(11 + rect.right - 2, 11 + rect.bottom - 2));
    };
    EXPECT_GT(dark_pixels(*picture, cell(0, 1)), 5) << "the header letter";
    EXPECT_GT(dark_pixels(*picture, cell(1, 1)), 20) << "the cell's text";
    EXPECT_GT(dark_pixels(*picture, cell(1, 0)), 20) << "the row's label";
    EXPECT_EQ(dark_pixels(*picture, cell(2, 2)), 0) << "an empty cell";
    EXPECT_EQ(picture->pixel(cell(2, 0).topLeft() + QPoint(2, 2)) & 0xFFFFFF, 0xC0C0C0u) << "fixed cells are grey";
    EXPECT_EQ(picture->pixel(cell(2, 2).topLeft() + QPoint(2, 2)) & 0xFFFFFF, 0xFFFFFFu);

    // A click on the table's cell reaches the model as a click on the grid's cell.
    auto* table = view.widget(grid);
    ASSERT_TRUE(table);
    const RECT target = Grid_GetCellRect(grid, 2, 1);
    // The table widget's coordinates include the one-pixel border, while the cell's rectangle
    // counts from inside it, hence the added 1.
    const QPointF at(1 + (target.left + target.right) / 2, 1 + (target.top + target.bottom) / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, table->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
        Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, table->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
        Qt::NoModifier);
    QApplication::sendEvent(table, &press);
    QApplication::sendEvent(table, &release);
    ui.pump();
    EXPECT_EQ(clicks, (std::vector<std::pair<int, int>> {{2, 1}}));
    EXPECT_EQ(Grid_GetFocusRow(grid), 2);
    // Cleared before the window is destroyed, so late notifications add nothing and the pointer
    // does not outlast the vector.
    grid_clicks = nullptr;
    DestroyWindow(owner);
}
