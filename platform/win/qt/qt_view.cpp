/*
 * Walks the window model top-down into a map from window handle to Mirror, making Qt widgets that
 * are missing and correcting those that exist. Each wait for input and each picture starts with
 * that pass, so code that changes the model need not touch a widget. Surface widgets fetch their
 * image through a callback into the shared surfaces, which the program fills between window_dc and
 * release_dc. Requests to the user, the clock, the clipboard and the screen go to the answering
 * host if there is one, otherwise to Qt or the Host base class. The application object has to
 * exist before a widget is made, and widgets have to go before the surfaces they read.
 */
#include "platform/win/qt/qt_view.h"

#include "platform/win/gdi/gdi.h"
#include "platform/win/qt/mirror.h"
#include "platform/win/win.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <new>
#include <vector>

namespace win {

namespace {

// The application object lives until the process ends (Qt cleans up after the statics it
// needs are gone, so it is never destroyed).
struct Application {
    // QApplication takes argc by reference and keeps using argv, so both sit beside the object and
    // live as long as it does.
    int argc = 1;
    char name[8] = "kelora";
    char* argv[2] = {name, nullptr};
    // Raw aligned bytes: the object is built here with placement new, so no destructor runs for it
    // at exit.
    alignas(QApplication) unsigned char storage[sizeof(QApplication)];
    bool made = false;
};

// Direct children only, in the order GetWindow gives them; sync_window reaches deeper levels by
// calling itself.
std::vector<HWND> children_of(HWND window)
{
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

std::vector<HWND> top_level_windows()
{
    std::vector<HWND> windows;
    // The address of the vector travels through the LPARAM, and TRUE keeps the enumeration going
    // to its end.
    EnumThreadWindows(
        0,
        [](HWND window, LPARAM list) {
            from_lparam<std::vector<HWND>>(list)->push_back(window);
            return TRUE;
        },
        to_lparam(&windows));
    return windows;
}

// Where the client area's top left corner lies on the screen; geometry relative to a parent is
// found by subtracting this point.
POINT client_origin(HWND window)
{
    POINT origin {0, 0};
    ClientToScreen(window, &origin);
    return origin;
}

// "Text files\0*.txt;*.log\0" as Qt writes it: "Text files (*.txt *.log)".
QString qt_filter(const std::string& filter)
{
    QStringList parts;
    std::size_t at = 0;
    // Each round takes one name and one pattern. For "Text files\0*.txt;*.log\0" the name ends at
    // 10 and the pattern at 22, so at becomes 23, the size, and the loop ends. Several pairs are
    // joined with ";;", Qt's separator.
    while (at < filter.size()) {
        const std::size_t end_name = filter.find('\0', at);
        if (end_name == std::string::npos)
            break;
        const std::size_t end_pattern = filter.find('\0', end_name + 1);
        const std::string name = filter.substr(at, end_name - at);
        // The last pattern may lack its closing NUL; it then runs to the end of the string.
        std::string pattern = filter.substr(end_name + 1,
            (end_pattern == std::string::npos ? filter.size() : end_pattern) - end_name - 1);
        std::replace(pattern.begin(), pattern.end(), ';', ' ');
        parts.append(
            to_qstring(name) + QStringLiteral(" (") + to_qstring(pattern) + QLatin1Char(')'));
        if (end_pattern == std::string::npos)
            break;
        at = end_pattern + 1;
    }
    return parts.join(QStringLiteral(";;"));
}

// The ampersand marks the shortcut letter, in Qt as in Windows. An id without a text of its own
// shows as its number.
QString button_text(int id)
{
    switch (id) {
    case IDOK:
        return QStringLiteral("OK");
    case IDCANCEL:
        return QStringLiteral("Cancel");
    case IDABORT:
        return QStringLiteral("&Abort");
    case IDRETRY:
        return QStringLiteral("&Retry");
    case IDIGNORE:
        return QStringLiteral("&Ignore");
    case IDYES:
        return QStringLiteral("&Yes");
    case IDNO:
        return QStringLiteral("&No");
    case IDTRYAGAIN:
        return QStringLiteral("&Try Again");
    case IDCONTINUE:
        return QStringLiteral("&Continue");
    default:
        return QString::number(id);
    }
}

// A frame, caption and menu bar drawn around a top-level window's client area, in the
// model's sizes.
void paint_frame(QPainter& painter, HWND window, QSize size, QPoint client)
{
    painter.fillRect(QRect(QPoint(0, 0), size), QColor(192, 192, 192));
    painter.setPen(QColor(64, 64, 64));
    // A one-pixel outline covers its right and bottom coordinates too, so one is taken off to keep
    // it inside the image.
    painter.drawRect(QRect(0, 0, size.width() - 1, size.height() - 1));
    const auto style = static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE));
    // The client offset holds only the border on the left but border, caption and menu on top, so
    // the smaller one is taken as the border. With client (4, 43) and a caption of 19, the caption
    // starts at 4 and the menu at 23, which leaves it 20 high.
    int top = std::min(client.x(), client.y());
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared; a
    // window with just a border gets no caption.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        const int caption = GetSystemMetrics(SM_CYCAPTION);
        const QRect bar(top, top, size.width() - 2 * top, caption);
        painter.fillRect(bar, QColor(0, 0, 128));
        painter.setPen(Qt::white);
        painter.drawText(bar.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
            to_qstring(GetWindowText(window)));
        top += caption;
    }
    if (const HMENU menu = GetMenu(window)) {
        painter.setPen(Qt::black);
        int x = client.x() + 6;
        // The menu bar fills whatever is left between the caption and the client area.
        const int height = client.y() - top;
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            QString item = to_qstring(GetMenuString(menu, static_cast<UINT>(i), MF_BYPOSITION));
            // The shortcut marker is not drawn, and must go before the width is measured or the
            // items would sit too far apart.
            item.remove(QLatin1Char('&'));
            const int width = painter.fontMetrics().horizontalAdvance(item);
            painter.drawText(QRect(x, top, width, height), Qt::AlignVCenter, item);
            x += width + 12;
        }
    }
}

} // namespace

bool ensure_widget_application()
{
    // A process can hold one application object only, so an existing one is used if it can carry
    // widgets and is never replaced.
    if (const auto* existing = QCoreApplication::instance())
        return qobject_cast<const QApplication*>(existing) != nullptr;
    static Application application;
    if (!application.made) {
        new (application.storage) QApplication(application.argc, application.argv);
        application.made = true;
    }
    return true;
}

QtView::QtView(Host* answers)
    : answers_(answers)
{
    // Comes before the view turns host, because from then on the model may ask it for things that
    // need Qt.
    ensure_widget_application();
    previous_ = SetHost(this);
}

QtView::~QtView()
{
    // The pop-up has no parent widget to delete it. If it was closed and deleted already, the
    // QPointer is null and this does nothing.
    delete help_popup_.data();
    SetHost(previous_);
    // Done here by hand because members are destroyed in reverse order: surfaces_ would go before
    // mirrors_, while surface widgets still hold a callback that reads it.
    mirrors_.clear();
    for (const auto& [key, font] : dialog_fonts_)
        DeleteObject(font);
}

QWidget* QtView::widget(HWND window) const
{
    const auto it = mirrors_.find(window);
    // Null both for a window not yet synced and for one whose widget Qt has destroyed, since the
    // QPointer clears itself.
    return it == mirrors_.end() ? nullptr : it->second->widget.data();
}

void QtView::forget_gone_windows()
{
    for (auto it = mirrors_.begin(); it != mirrors_.end();) {
        Mirror& mirror = *it->second;
        // An entry stays only while window and widget both live. Deleting a parent widget also
        // deletes its children, whose QPointers turn null, so their entries are dropped without a
        // second delete.
        if (IsWindow(mirror.window) && mirror.widget) {
            ++it;
            continue;
        }
        // The sub-window owns the document's widget and takes it along. An owned top-level widget
        // is left to the erase below.
        if (mirror.sub_window)
            delete mirror.sub_window.data();
        else if (!mirror.owned && mirror.widget)
            delete mirror.widget.data();
        surfaces_.forget(mirror.window);
        it = mirrors_.erase(it);
    }
}

void QtView::sync()
{
    forget_gone_windows();
    for (HWND window : top_level_windows())
        sync_window(window, nullptr);
    // Focus comes last, when the focused window's widget has been made and shown. A widget that
    // has it already is left alone, so no needless focus events arise.
    if (const HWND focus = GetFocus()) {
        if (QWidget* shown = widget(focus); shown && !shown->hasFocus())
            shown->setFocus(Qt::OtherFocusReason);
    }
    watch_other_processes();
}

// Brings one window and everything below it in line. The parent is null for top-level windows; a
// QMdiArea as parent means the window is an MDI document and gets a sub-window around it.
void QtView::sync_window(HWND window, QWidget* parent)
{
    auto& slot = mirrors_[window];
    const HWND parent_window = GetParent(window);
    const bool child = (GetWindowLongPtr(window, GWL_STYLE) & WS_CHILD) != 0;
    auto* area = parent ? qobject_cast<QMdiArea*>(parent) : nullptr;
    // Also true when the entry is there but its widget was deleted along with a parent; the window
    // then gets a fresh one.
    if (!slot || !slot->widget) {
        slot = std::make_unique<Mirror>();
        slot->window = window;
        slot->kind = kind_of(window);
        slot->top_level = !child;
        // A document's widget is made without a parent because addSubWindow gives it one. The
        // callback keeps this view's address and runs whenever the widget wants its picture, so
        // the view must outlive the widget.
        make_widget(*this, *slot, area ? nullptr : parent,
            [this, window] { return surfaces_.picture(window); });
        if (area) {
            slot->owned.release(); // the sub-window takes it
            slot->sub_window = area->addSubWindow(slot->widget);
        }
    }
    Mirror& mirror = *slot;
    QWidget* shown = mirror.widget;
    // Setting texts, checks and positions below would otherwise send the widget's change signals,
    // as if the user had made the change. It holds until the function returns and covers this
    // widget only; each child's call blocks its own.
    const QSignalBlocker quiet(shown);
    RECT frame;
    GetWindowRect(window, &frame);
    RECT client;
    GetClientRect(window, &client);
    const POINT origin = client_origin(window);
    if (mirror.top_level) {
        // Qt's geometry leaves out the window frame, so a top-level widget takes the client area's
        // place and size. A client rectangle starts at 0, so right and bottom are width and
        // height.
        shown->setGeometry(origin.x, origin.y, client.right, client.bottom);
        shown->setWindowTitle(to_qstring(GetWindowText(window)));
    } else if (mirror.sub_window) {
        // A sub-window draws its own frame, so it gets the full window rectangle, relative to the
        // MDI area's client corner.
        const POINT area_origin = client_origin(parent_window);
        mirror.sub_window->setGeometry(frame.left - area_origin.x, frame.top - area_origin.y,
            frame.right - frame.left, frame.bottom - frame.top);
        mirror.sub_window->setWindowTitle(to_qstring(GetWindowText(window)));
    } else {
        // Child widgets are placed relative to the parent's client corner: a window at screen x
        // 130 in a parent whose client starts at 110 goes to x 20.
        const POINT parent_origin = client_origin(parent_window);
        int height = frame.bottom - frame.top;
        // A drop-down combo box's window reaches down over its list; the closed box is the
        // height of its edit field.
        if (mirror.kind == Mirror::Kind::combo)
            height = std::min(height, shown->sizeHint().height());
        shown->setGeometry(frame.left - parent_origin.x, frame.top - parent_origin.y,
            frame.right - frame.left, height);
    }
    // The window's own style bit, not whether it can be seen: a visible child of a hidden parent
    // counts as visible here.
    const bool visible = (GetWindowLongPtr(window, GWL_STYLE) & WS_VISIBLE) != 0;
    QWidget* outer = mirror.sub_window ? mirror.sub_window.data() : shown;
    // isVisible() is also false when just an ancestor is hidden, so for the others the widget's
    // own hidden flag is compared too. A child shown before and now to be hidden under a hidden
    // parent still gets its setVisible(false), and does not come back with the parent.
    if (outer->isVisible() != visible || (!mirror.top_level && outer->isHidden() == visible))
        outer->setVisible(visible);
    shown->setEnabled(IsWindowEnabled(window));
    // When there is no Qt font for the answer, the widget keeps the font it has.
    if (const auto font = qt_font_of(
            handle_from<HFONT>(static_cast<std::uintptr_t>(SendMessage(window, WM_GETFONT, 0, 0)))))
        shown->setFont(*font);
    update_contents(mirror);
    if (mirror.kind == Mirror::Kind::mdi_area) {
        const HWND active = handle_from<HWND>(
            static_cast<std::uintptr_t>(SendMessage(window, WM_MDIGETACTIVE, 0, 0)));
        // The documents are synced before the active one is looked up, because a new document has
        // no sub-window until then.
        for (HWND document : children_of(window))
            sync_window(document, shown);
        // Uses find, not the index operator, so that a null or unknown active window adds no empty
        // entry to the map.
        const auto it = mirrors_.find(active);
        if (it != mirrors_.end() && it->second->sub_window)
            static_cast<QMdiArea*>(shown)->setActiveSubWindow(it->second->sub_window);
        // The area's children were handled as documents above; going on would sync them a second
        // time.
        return;
    }
    for (HWND each : children_of(window))
        sync_window(each, shown);
}

void QtView::watch_other_processes()
{
    const int socket = OtherProcessesSocket();
    // The notifier is rebuilt only when the socket changes; -1 at the start means nothing is
    // watched.
    if (socket == watched_socket_)
        return;
    other_processes_.reset();
    watched_socket_ = socket;
    // Nothing is connected to the notifier. Its use is to end the blocking wait in wait_for_input
    // when data arrives.
    if (socket >= 0)
        other_processes_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
}

std::optional<QImage> QtView::picture(HWND window)
{
    // Syncs first, so the picture shows the model as it is now even if the loop has not waited
    // since the last change.
    sync();
    QWidget* shown = widget(window);
    if (!shown)
        return std::nullopt;
    RECT frame;
    GetWindowRect(window, &frame);
    const QSize size(frame.right - frame.left, frame.bottom - frame.top);
    const auto it = mirrors_.find(window);
    // The entry is known to exist, since widget() found it. A child's widget covers the whole
    // window; for a top-level window it covers the client area only, so the frame is painted
    // around it.
    if (!it->second->top_level)
        return shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const POINT origin = client_origin(window);
    const QPoint client(origin.x - frame.left, origin.y - frame.top);
    // A new QImage holds undefined pixels; paint_frame fills the whole area before anything else
    // is drawn.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    paint_frame(painter, window, size, client);
    painter.drawPixmap(client, shown->grab());
    return image;
}

bool QtView::save_window_picture(HWND window, const std::string& png_path)
{
    const auto image = picture(window);
    // Writes PNG whatever the file's ending, and answers false when the window has no widget or
    // saving fails.
    return image && image->save(QString::fromLocal8Bit(png_path.c_str()), "PNG");
}

DWORD QtView::tick_count()
{
    return answers_ ? answers_->tick_count() : Host::tick_count();
}

bool QtView::wait_for_input(std::optional<DWORD> next_timer)
{
    // The order matters: the widgets show the latest model before Qt's pending events are
    // delivered to them, and the view blocks only if these brought no input.
    sync();
    QCoreApplication::processEvents();
    // Reads and clears the flag in one step, so one arrival is reported once and the next call can
    // wait again.
    if (std::exchange(input_arrived_, false))
        return true;
    if (answers_)
        return answers_->wait_for_input(next_timer);
    // Nothing yet: wait for the user, another process or the next timer.
    QTimer timer;
    timer.setSingleShot(true);
    // next_timer is a tick count, not a delay. The unsigned difference read as signed survives the
    // counter's wrap: next 5 with the clock at 0xFFFFFFFB gives 10 ms. A time already past is
    // negative and becomes 0. Without a timer the wait has no time limit.
    if (next_timer)
        timer.start(std::max(0, static_cast<std::int32_t>(*next_timer - tick_count())));
    QAbstractEventDispatcher::instance()->processEvents(QEventLoop::WaitForMoreEvents);
    // Returning true already tells the loop to look again; a flag left set would make the next
    // call return early for the same input.
    input_arrived_ = false;
    return true;
}

int QtView::message_box(const MessageBoxRequest& request)
{
    if (answers_)
        return answers_->message_box(request);
    QMessageBox box;
    box.setWindowTitle(to_qstring(request.caption));
    box.setText(to_qstring(request.text));
    // All buttons get the same role, so the pressed one is told apart by its pointer, which leads
    // back to the Windows id.
    std::map<QAbstractButton*, int> ids;
    const int default_id = MessageBoxDefaultButton(request.type);
    for (int id : MessageBoxButtons(request.type)) {
        QPushButton* button = box.addButton(button_text(id), QMessageBox::AcceptRole);
        ids[button] = id;
        if (id == default_id)
            box.setDefaultButton(button);
    }
    box.exec();
    const auto it = ids.find(box.clickedButton());
    // When no known button was clicked, the answer is the one the request's type gives for Escape.
    return it != ids.end() ? it->second : MessageBoxEscapeAnswer(request.type);
}

UINT QtView::track_popup_menu(const PopupMenuRequest& request)
{
    return answers_ ? answers_->track_popup_menu(request) : Host::track_popup_menu(request);
}

bool QtView::file_dialog(OPENFILENAME& request, bool save)
{
    if (answers_)
        return answers_->file_dialog(request, save);
    const QString title = to_qstring(request.lpstrTitle);
    // The initial folder wins; without one the dialog starts from the file name already in the
    // request.
    const QString start
        = to_qstring(request.lpstrInitialDir.empty() ? request.lpstrFile : request.lpstrInitialDir);
    const QString filter = qt_filter(request.lpstrFilter);
    const QString chosen = save ? QFileDialog::getSaveFileName(nullptr, title, start, filter)
                                : QFileDialog::getOpenFileName(nullptr, title, start, filter);
    // An empty name means the user cancelled; the request is then left as it was.
    if (chosen.isEmpty())
        return false;
    request.lpstrFile = chosen.toLocal8Bit().toStdString();
    return true;
}

std::optional<std::string> QtView::browse_for_folder(BROWSEINFO& request)
{
    if (answers_)
        return answers_->browse_for_folder(request);
    const QString chosen
        = QFileDialog::getExistingDirectory(nullptr, to_qstring(request.lpszTitle));
    // Cancelling gives an empty path, passed on as no value rather than as an empty folder name.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.toLocal8Bit().toStdString();
}

bool QtView::print_dialog(PRINTDLG& request)
{
    // Qt opens no dialog of its own here: without an answering host the base class decides, as for
    // choose_font and track_popup_menu.
    return answers_ ? answers_->print_dialog(request) : Host::print_dialog(request);
}

bool QtView::choose_font(CHOOSEFONT& request)
{
    return answers_ ? answers_->choose_font(request) : Host::choose_font(request);
}

namespace {

// What ShellExecute answers for a request carried out.
constexpr INT_PTR shell_done = 42;

// A file named the Windows way or ours, relative to the request's folder when it has one.
QString local_path(std::string file, const std::string& directory)
{
    // Backslashes become slashes so Qt can split the path. "help\..\guide.txt" with the folder
    // "data" becomes "data/help/../guide.txt" and, cleaned, "data/guide.txt". An absolute file
    // ignores the folder.
    for (char& c : file)
        if (c == '\\')
            c = '/';
    QString path = QString::fromLocal8Bit(file.c_str());
    if (QDir::isRelativePath(path) && !directory.empty()) {
        std::string folder = directory;
        for (char& c : folder)
            if (c == '\\')
                c = '/';
        path = QDir(QString::fromLocal8Bit(folder.c_str())).filePath(path);
    }
    return QDir::cleanPath(path);
}

QColor qcolor(COLORREF color)
{
    // A COLORREF keeps red in the lowest byte: 0x000080FF gives red 255, green 128, blue 0.
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
        static_cast<int>((color >> 16) & 0xFF));
}

// A pop-up colour with this value is not applied, and the label keeps its palette's colour.
constexpr COLORREF unset_color = 0xFFFFFFFF;

} // namespace

INT_PTR QtView::shell_execute(const ShellRequest& request)
{
    if (answers_)
        return answers_->shell_execute(request);
    const QString path = local_path(request.file, request.directory);
    const QFileInfo info(path);
    // Checked before the verb, so a missing file answers "not found" even for a verb that is not
    // handled.
    if (!info.exists())
        return SE_ERR_FNF;
    QString target;
    if (request.verb == show_in_folder_verb)
        target = info.absolutePath(); // the folder; a file manager shows the file in it
    else if (request.verb == "explore")
        target = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    else if (request.verb.empty() || request.verb == "open")
        target = info.absoluteFilePath();
    else
        return SE_ERR_NOASSOC;
    const std::string url = QUrl::fromLocalFile(target).toString().toStdString();
    const bool opened = open_url_ ? open_url_(url)
                                  : QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    // ShellExecute's callers take a result above 32 as success, which is why a plain true or 1
    // would not do.
    return opened ? shell_done : SE_ERR_NOASSOC;
}

QLabel* QtView::help_popup() const
{
    // Turns null by itself once the label is closed and deleted.
    return help_popup_.data();
}

// HTML Help: a help file "name.chm" stands for a folder of that name holding the topic
// pages (topic.htm) and pop-up texts (topic.txt); a file "name.chm::/topic.htm" names the
// topic inside it. Pages open with the URL opener, pop-ups show as a small label at the
// asked point. WinHelp files have no viewer here: the request is made and answered false.
bool QtView::help(const HelpRequest& request)
{
    if (answers_)
        return answers_->help(request);
    if (request.command == HH_CLOSE_ALL || (!request.html && request.command == HELP_QUIT)) {
        if (help_popup_)
            help_popup_->close();
        // The pop-up is closed for both kinds of help, but only an HTML Help request counts as
        // answered.
        return request.html;
    }
    if (!request.html)
        return false;
    std::string file = request.file;
    // "guide.chm::/intro.htm" becomes "guide.chm/intro.htm", a plain path into the folder that
    // stands for the help file.
    if (const std::size_t inside = file.find("::/"); inside != std::string::npos)
        file.replace(inside, 3, "/");
    const QString path = local_path(file, {});
    if (request.command == HH_DISPLAY_TEXT_POPUP) {
        QString text;
        // A text in the request wins over the topic file, which is then not read.
        if (request.popup && !request.popup->pszText.empty()) {
            text = QString::fromLocal8Bit(request.popup->pszText.c_str());
        } else {
            QFile in(path);
            // Returns before the old pop-up is closed, so a failed request leaves it on the
            // screen.
            if (!in.open(QIODevice::ReadOnly))
                return false;
            text = QString::fromLocal8Bit(in.readAll()).trimmed();
        }
        // One pop-up at a time: help_popup_ follows just the newest label, so an older one left
        // open would be lost to the view.
        if (help_popup_)
            help_popup_->close();
        auto* label = new QLabel;
        label->setWindowFlags(Qt::ToolTip);
        // The label has no parent, so closing it is what frees it; the destructor deletes one that
        // is still open.
        label->setAttribute(Qt::WA_DeleteOnClose);
        label->setTextFormat(Qt::PlainText); // hints are shown as they are, never as markup
        label->setText(text);
        label->setMargin(4);
        if (request.popup) {
            QPalette palette = label->palette();
            if (request.popup->clrBackground != unset_color)
                palette.setColor(QPalette::ToolTipBase, qcolor(request.popup->clrBackground));
            if (request.popup->clrForeground != unset_color)
                palette.setColor(QPalette::ToolTipText, qcolor(request.popup->clrForeground));
            label->setPalette(palette);
            label->move(request.popup->pt.x, request.popup->pt.y);
        }
        label->show();
        help_popup_ = label;
        return true;
    }
    // Both commands open the page named by the file.
    if (request.command != HH_DISPLAY_TOPIC && request.command != HH_HELP_CONTEXT)
        return false;
    if (!QFileInfo::exists(path))
        return false;
    const std::string url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString().toStdString();
    return open_url_ ? open_url_(url) : QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void QtView::clipboard_clear()
{
    if (answers_)
        return answers_->clipboard_clear();
    // Both stores are emptied: the base class keeps the items of every format, the desktop
    // clipboard the text.
    Host::clipboard_clear();
    QGuiApplication::clipboard()->clear();
}

void QtView::clipboard_set(UINT format, ClipboardItem item)
{
    if (answers_)
        return answers_->clipboard_set(format, std::move(item));
    // Text also goes to the desktop for other programs to paste. This must precede the call below,
    // which moves the item away.
    if (format == CF_TEXT)
        QGuiApplication::clipboard()->setText(to_qstring(item.text));
    Host::clipboard_set(format, std::move(item));
}

std::optional<ClipboardItem> QtView::clipboard_get(UINT format)
{
    if (answers_)
        return answers_->clipboard_get(format);
    // Text is read from the desktop, so what another program copied is found; other formats come
    // from the base class.
    if (format == CF_TEXT) {
        const QString text = QGuiApplication::clipboard()->text();
        // A null string means there is no text at all; an empty one still counts as text.
        if (text.isNull())
            return std::nullopt;
        ClipboardItem item;
        item.text = from_qstring(text);
        return item;
    }
    return Host::clipboard_get(format);
}

FontMetrics QtView::font_metrics(const FontRequest& request)
{
    const FontCell cell
        = screen_font_cell(request.face, request.points, request.weight, request.italic);
    return {cell.average_width, cell.height};
}

HFONT QtView::dialog_font(const FontRequest& request)
{
    // Every value that shapes the font is in the key, for example "Arial/9/400" or
    // "Arial/9/400/i", so equal requests share one font.
    const std::string key = request.face + "/" + std::to_string(request.points) + "/"
        + std::to_string(request.weight) + (request.italic ? "/i" : "");
    auto& font = dialog_fonts_[key];
    // Points become pixels at 96 per inch, 36 being half of 72 for rounding: 8 points give 804 /
    // 72 = 11. The minus sign asks for character height instead of cell height. The view owns the
    // font until its destructor; a failed creation leaves null and is tried again next time.
    if (!font)
        font = CreateFont(-((request.points * 96 + 36) / 72), 0, 0, 0, request.weight,
            request.italic, 0, 0, DEFAULT_CHARSET, 0, 0, DEFAULT_QUALITY, DEFAULT_PITCH,
            request.face);
    return font;
}

std::optional<FontMetrics> QtView::font_metrics_of(HFONT font)
{
    const HDC dc = CreateCompatibleDC(nullptr);
    const HFONT old = SelectObject(dc, font);
    std::optional<FontMetrics> metrics;
    SIZE alphabet;
    TEXTMETRIC tm;
    // The width of 52 letters is averaged in two steps that round to the nearest pixel: 338 / 26 =
    // 13, then (13 + 1) / 2 = 7. If the font cannot be selected or measured, the result stays
    // empty.
    if (old && GetTextMetrics(dc, &tm)
        && GetTextExtentPoint32(
            dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &alphabet))
        metrics = FontMetrics {(alphabet.cx / 26 + 1) / 2, tm.tmHeight};
    // The old font goes back first, so the caller's font is no longer in use by the context when
    // that is deleted.
    if (old)
        SelectObject(dc, old);
    DeleteDC(dc);
    return metrics;
}

SIZE QtView::text_extent(HFONT font, std::string_view text)
{
    const HDC dc = CreateCompatibleDC(nullptr);
    const HFONT old = SelectObject(dc, font);
    SIZE extent;
    // A font that cannot be selected leaves this false, and Qt's own metrics are used below.
    const bool measured = old && GetTextExtentPoint32(dc, text, &extent);
    if (old)
        SelectObject(dc, old);
    DeleteDC(dc);
    if (measured)
        return extent;
    // A window without a font of its own shows the application's.
    const QFontMetrics metrics(QApplication::font());
    return {metrics.horizontalAdvance(to_qstring(text)), metrics.height()};
}

SIZE QtView::screen_size()
{
    if (answers_)
        return answers_->screen_size();
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Qt has no primary screen when none is connected; the base class then gives the size.
    if (!screen)
        return Host::screen_size();
    return {screen->size().width(), screen->size().height()};
}

// The kind is worked out from the window, not from its mirror, so a program can paint before the
// first sync has made a widget.
HDC QtView::window_dc(HWND window)
{
    // Controls and dialogs are drawn by their widgets; the program's own windows paint.
    if (kind_of(window) != Mirror::Kind::surface)
        return nullptr;
    return surfaces_.get_dc(window);
}

void QtView::release_dc(HWND window, HDC dc)
{
    surfaces_.release_dc(window, dc);
    // Asks Qt for a repaint, in which a surface widget can fetch the new drawing. Before the first
    // sync there is no widget, and the drawing waits in the surface.
    if (QWidget* shown = widget(window))
        shown->update();
}

void QtView::window_changed(HWND, WindowChange)
{
    // The widgets follow the model when the loop next waits (sync).
}

} // namespace win
