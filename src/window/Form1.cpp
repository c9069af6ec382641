/*
 * Builds the main window from a table of controls and hands the window itself to the commands its
 * buttons start, giving them paths, progress, messages, file dialogs and program starts. A
 * reversal runs inside the button's click handler, so the window stays alive only through
 * pumpEvents(), which draws the latest progress and handles waiting events. Those events can
 * include further clicks, which m_running turns away, and a close, which sets m_stopRequested and
 * makes pumpEvents() return false. The controls must exist before the font, the tab order and the
 * connections are set up, as these steps look them up or measure them.
 */
#include "window/Form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <algorithm>
#include <limits>

#include "commands/ApplyCommand.h"
#include "commands/FileChoosers.h"
#include "commands/ReverseCommand.h"
#include "window/Controls.h"
#include "window/Frame.h"
#include "window/MessageBoxLayout.h"
#include "window/ModalPresenter.h"
#include "window/Twips.h"
#include "window/WindowFont.h"

namespace tolvane::window {

namespace {

// The build gives the version (CMakeLists.txt, project()); the window has always shown it with a "b" after it.
constexpr const char* kCaption = "Tolvane V" TOLVANE_VERSION "b";
constexpr const char* kMessageTitle = "Tolvane";
constexpr const char* kCreditLine = kCaption;
constexpr int kClientWidthTwips = 4695;
constexpr int kClientHeightTwips = 2610;

// The event pump runs every few dozen records; handling events that often would slow the walk down several
// times for nothing a person could see.
constexpr auto kPumpInterval = std::chrono::milliseconds(40);

enum class Kind { Frame, Label, TextBox, Button, TickBox, ProgressBar };

// One row of kControls. The row of the frame has to come before the rows with inFrame set, because
// createControls() uses the finished frame as their parent. Their left and top count from the
// frame's corner, not the window's.
struct Control {
    const char* name;
    Kind kind;
    const char* caption;
    int left;  // twips, from the container's top-left corner
    int top;
    int width;
    int height;
    // Place in the Tab order, which differs from the order of the rows; see
    // setTabOrderFromIndexes().
    int tabIndex;
    bool inFrame;
};

// clang-format off
constexpr Control kControls[] = {
    {"Frame1",       Kind::Frame,       "Patch Info",     113,   53, 4455, 2295,  0, false},
    {"Label2",       Kind::Label,       "Patch File",     120,  240, 1095,  255,  1, true},
    {"Text1",        Kind::TextBox,     "",              1320,  240, 2415,  285,  2, true},
    {"Command2",     Kind::Button,      "File",          3840,  240,  495,  285, 10, true},
    {"Label3",       Kind::Label,       "Bin File",       120,  600, 1095,  255,  3, true},
    {"Text2",        Kind::TextBox,     "",              1320,  600, 2415,  285,  4, true},
    {"Command3",     Kind::Button,      "File",          3840,  600,  495,  285, 11, true},
    {"Label5",       Kind::Label,       "Reverse Patch",  120,  960, 1095,  255,  8, true},
    {"Text3",        Kind::TextBox,     "",              1320,  960, 2415,  285,  9, true},
    {"Command4",     Kind::Button,      "File",          3840,  960,  495,  285, 12, true},
    {"Command1",     Kind::Button,      "Reverse",        120, 1320, 1335,  495,  5, true},
    {"Command5",     Kind::Button,      "Apply PPF",     1560, 1320, 1335,  495, 15, true},
    {"Check1",       Kind::TickBox,     "Check1",        3000, 1320,  255,  255,  6, true},
    {"Label4",       Kind::Label,       "Debug Text",    3360, 1320,  975,  255,  7, true},
    {"ProgressBar1", Kind::ProgressBar, "",               120, 1920, 4215,  255, 13, true},
    {"Label1",       Kind::Label,       kCreditLine,     3000, 2400, 1575,  255, 14, false},
};
// clang-format on

// Room that a button's or a frame's own drawing takes from its caption.
constexpr int kButtonPadding = 6;
constexpr int kFrameTitlePadding = 16;

QWidget* makeControl(const Control& control, QWidget* container) {
    const QString caption = QString::fromUtf8(control.caption);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case Kind::Frame:
            widget = new Frame(caption, container);
            break;
        case Kind::Label:
            widget = new QLabel(caption, container);
            break;
        case Kind::TextBox: {
            auto* box = new QLineEdit(container);
            // QLineEdit cuts text at 32767 characters unless told otherwise, and a cut path would
            // name another file.
            box->setMaxLength(std::numeric_limits<int>::max());
            widget = box;
            break;
        }
        case Kind::Button: {
            auto* button = new PushButton(caption, container);
            // Enter in a path box must not press a button.
            button->setAutoDefault(false);
            button->setDefault(false);
            widget = button;
            break;
        }
        case Kind::TickBox:
            widget = new TickBox(caption, container);
            break;
        case Kind::ProgressBar: {
            auto* bar = new QProgressBar(container);
            bar->setTextVisible(false);
            bar->setRange(0, 100);
            widget = bar;
            break;
        }
    }
    // createControls() and setTabOrderFromIndexes() find the widgets again by this name, so it has
    // to match the table.
    widget->setObjectName(QString::fromUtf8(control.name));
    widget->setProperty("tabIndex", control.tabIndex);
    widget->setGeometry(twipsRect(control.left, control.top, control.width, control.height));
    return widget;
}

QString toQt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The three dialogs get the window as their owner, but each makes its QFileDialog only when first
// shown. formLoad() comes after createControls() because it sets the bar made there, and the focus
// is set last, once the tab order stands.
Form1::Form1(QWidget* parent)
    : QWidget(parent),
      m_modal(std::make_unique<ModalPresenter>()),
      m_messages(m_modal.get()),
      m_fileDialogs(m_modal.get()),
      m_commonDialogs{CommonDialog(this, "CommonDialog1"), CommonDialog(this, "CommonDialog2"),
                      CommonDialog(this, "CommonDialog3")} {
    setObjectName("Form1");
    setWindowTitle(kCaption);
    QIcon icon;
    icon.addFile(":/icons/tolvane-16.png", QSize(16, 16));
    icon.addFile(":/icons/tolvane-128.png", QSize(128, 128));
    setWindowIcon(icon);
    setFixedSize(twipsToPixels(kClientWidthTwips), twipsToPixels(kClientHeightTwips));
    // A window that cannot grow offers no maximize button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    createControls();
    fitFont();
    setTabOrderFromIndexes();
    connectButtons();
    formLoad();
    m_text1->setFocus();
}

// Defined here because the unique_ptr needs the full ModalPresenter type to delete it.
Form1::~Form1() = default;

void Form1::createControls() {
    for (const Control& control : kControls) {
        QWidget* widget = makeControl(control, control.inFrame ? static_cast<QWidget*>(m_frame1) : this);
        if (control.kind == Kind::Frame) {
            m_frame1 = static_cast<QGroupBox*>(widget);
        }
    }
    // findChild() also searches inside the frame, so these are found although they are not direct
    // children of the window.
    m_text1 = findChild<QLineEdit*>("Text1");
    m_text2 = findChild<QLineEdit*>("Text2");
    m_text3 = findChild<QLineEdit*>("Text3");
    m_check1 = findChild<QCheckBox*>("Check1");
    m_progressBar1 = findChild<QProgressBar*>("ProgressBar1");
    for (std::size_t i = 0; i < m_commands.size(); ++i) {
        // Names count from 1 and the array from 0: m_commands[0] is Command1 and m_commands[4] is
        // Command5.
        m_commands[i] = findChild<QPushButton*>(QString("Command%1").arg(i + 1));
    }
    // The boxes are narrower than most paths and show their end; the tooltip shows the whole path, blanks
    // and all.
    for (QLineEdit* box : {m_text1, m_text2, m_text3}) {
        // convertFromPlainText() escapes the path, so a "<" in a file name shows as itself and is
        // not taken for markup. An empty box gets an empty tooltip, which Qt does not show.
        connect(box, &QLineEdit::textChanged, box, [box](const QString& text) {
            box->setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpacePre));
        });
    }
}

// Measures the captions against the same rectangles makeControl() used and sets one font on the
// window, which the child widgets inherit. Text boxes and the progress bar have no caption, and
// the tick box's does not show, so they put no limit on the font.
void Form1::fitFont() {
    std::vector<CaptionBox> captions;
    for (const Control& control : kControls) {
        const QRect box = twipsRect(control.left, control.top, control.width, control.height);
        if (control.kind == Kind::Label) {
            captions.push_back({control.caption, box.size(), 0});
        } else if (control.kind == Kind::Button) {
            captions.push_back({control.caption, box.size(), kButtonPadding});
        } else if (control.kind == Kind::Frame) {
            captions.push_back({control.caption, box.size(), kFrameTitlePadding});
        }
    }
    setFont(fittedFont(font(), captions));
}

// Links the widgets that take Tab focus in the order of their tabIndex. Among the text boxes,
// buttons and tick box this gives Text1 (2), Text2 (4), Command1 (5), Check1 (6), Text3 (9), then
// Command2, Command3, Command4 (10 to 12) and Command5 (15). Rows with equal indexes would keep
// their table order.
void Form1::setTabOrderFromIndexes() {
    std::vector<QWidget*> chain;
    for (const Control& control : kControls) {
        auto* widget = findChild<QWidget*>(control.name);
        if (widget->focusPolicy() & Qt::TabFocus) {
            chain.push_back(widget);
        }
    }
    std::stable_sort(chain.begin(), chain.end(), [](const QWidget* a, const QWidget* b) {
        return a->property("tabIndex").toInt() < b->property("tabIndex").toInt();
    });
    for (std::size_t i = 1; i < chain.size(); ++i) {
        setTabOrder(chain[i - 1], chain[i]);
    }
}

// The index is one less than the number in the button's name, so [1], [2] and [3] are the File
// buttons beside the patch, bin and reverse patch boxes. The outcome runReverse() returns is
// dropped here.
void Form1::connectButtons() {
    connect(m_commands[0], &QPushButton::clicked, this, [this] { runReverse(); });
    connect(m_commands[1], &QPushButton::clicked, this, [this] { runPatchFileChooser(); });
    connect(m_commands[2], &QPushButton::clicked, this, [this] { runImageFileChooser(); });
    connect(m_commands[3], &QPushButton::clicked, this, [this] { runReversePatchFileChooser(); });
    connect(m_commands[4], &QPushButton::clicked, this, [this] { runApply(); });
}

void Form1::formLoad() {
    m_progressBar1->setValue(0);
}

// Null goes back to the window's own presenter. Another one is only pointed to, not owned, so it
// has to live for as long as the window may show a message.
void Form1::setMessagePresenter(MessagePresenter* presenter) {
    m_messages = presenter != nullptr ? presenter : m_modal.get();
}

void Form1::setFileDialogPresenter(FileDialogPresenter* presenter) {
    m_fileDialogs = presenter != nullptr ? presenter : m_modal.get();
}

void Form1::setDebugTicked(bool ticked) {
    m_check1->setChecked(ticked);
}

// Returns nothing when a reversal is already under way, which happens when pumpEvents() delivers a
// second click. The flags of the last run are cleared first; a stop left over from it would end
// this run at its first pump.
std::optional<commands::CommandOutcome> Form1::runReverse() {
    if (m_running) {
        return std::nullopt;
    }
    m_running = true;
    m_stopRequested = false;
    m_closedDuringRun = false;
    m_lastPump = Clock::now() - kPumpInterval;  // the first record already shows the bar moving
    const commands::CommandOutcome outcome = commands::reverseCommand(*this);
    m_running = false;
    // Draws the last value, which may have come in after the last pump, and ends the busy display
    // if the run was too short to leave it.
    showProgress(true);
    return outcome;
}

// A click on a File button can be delivered by pumpEvents() in the middle of a reversal. It is
// then dropped, so no dialog opens and the path boxes stay as they were. The other choosers do the
// same.
void Form1::runPatchFileChooser() {
    if (!m_running) {
        commands::choosePatchFile(*this);
    }
}

void Form1::runImageFileChooser() {
    if (!m_running) {
        commands::chooseImageFile(*this);
    }
}

void Form1::runReversePatchFileChooser() {
    if (!m_running) {
        commands::chooseReversePatchFile(*this);
    }
}

// Turned away during a reversal, but does not set m_running itself, so any progress reported from
// here is drawn at once and not held for a pump.
void Form1::runApply() {
    if (!m_running) {
        commands::applyCommand(*this);
    }
}

const CommonDialog& Form1::commonDialog(commands::Dialog which) const {
    return m_commonDialogs.at(static_cast<std::size_t>(which));
}

// Paths pass between the boxes and the commands as UTF-8, exactly as typed: blanks at either end
// are kept.
std::string Form1::patchPath() const {
    return m_text1->text().toStdString();
}
std::string Form1::imagePath() const {
    return m_text2->text().toStdString();
}
std::string Form1::reversePatchPath() const {
    return m_text3->text().toStdString();
}
void Form1::setPatchPath(const std::string& path) {
    m_text1->setText(toQt(path));
}
void Form1::setImagePath(const std::string& path) {
    m_text2->setText(toQt(path));
}
void Form1::setReversePatchPath(const std::string& path) {
    m_text3->setText(toQt(path));
}
bool Form1::debugTicked() const {
    return m_check1->isChecked();
}

// Starts a new progress count. Outside a run only the bar's maximum changes; in a run the bar also
// turns busy until showProgress() finds the value large enough to see.
void Form1::setProgressMaximum(std::int64_t maximum) {
    m_progressScale = ProgressScale(maximum);
    if (!m_running) {
        m_progressBar1->setMaximum(m_progressScale.maximum());
        return;
    }
    // On a cold disk the first records' image bytes can take seconds to arrive, and a bar filled by a pixel
    // or none looks like no work at all: until the value can be seen the bar shows that the run is busy. It is
    // painted now, before the walk reads anything.
    m_progressValue = 0;
    m_progressPending = false;
    m_progressBusy = true;
    // A range from 0 to 0 is how QProgressBar is told to show a busy state.
    m_progressBar1->setRange(0, 0);
    m_lastPump = Clock::now();
    // A close handled here only sets the flags; the run learns of it from its next pumpEvents()
    // call.
    QCoreApplication::processEvents();
}

// Keeps only the newest value. If 500 values arrive between two pumps, the bar is redrawn once,
// with the last.
void Form1::setProgressValue(std::int64_t value) {
    // During a run the bar is only redrawn when events are pumped: QProgressBar repaints on every change.
    m_progressValue = value;
    m_progressPending = true;
    if (!m_running) {
        showProgress(true);
    }
}

// Brings the bar up to the stored value. While the bar is busy, a value too small to be seen at
// the bar's width leaves it so, unless settle is true: that forces the real value out at the end
// of a run or before a message.
void Form1::showProgress(bool settle) {
    if (m_progressBusy) {
        if (!settle && !m_progressScale.visible(m_progressValue, m_progressBar1->width())) {
            return;
        }
        m_progressBusy = false;
        // The busy range wiped out what the bar showed, so the value is set again even if nothing
        // new came in.
        m_progressPending = true;
        m_progressBar1->setRange(0, m_progressScale.maximum());
    }
    if (m_progressPending) {
        m_progressPending = false;
        // The commands count in 64 bits and QProgressBar in int. The same scale gives the maximum
        // and the value, so the two stay in proportion.
        m_progressBar1->setValue(m_progressScale.map(m_progressValue));
    }
}

// Called often by a running command; false tells it to stop. After a pump at 0 ms, calls at 15 and
// 39 ms only return the flag, and one at 41 ms pumps again.
bool Form1::pumpEvents() {
    const auto now = Clock::now();
    if (now - m_lastPump >= kPumpInterval) {
        m_lastPump = now;
        // Comes before processEvents(), so that the repaint it asks for is handled in this same
        // pump.
        showProgress();
        QCoreApplication::processEvents();
    }
    // Read after the events, so a close handled just above is reported by this very call.
    return !m_stopRequested;
}

// Says nothing once the window was closed during a run, as a box would then wait for an answer
// with its window gone. Otherwise the bar is settled first, so it shows its true value while the
// box is open.
void Form1::showMessage(const std::string& text) {
    if (m_closedDuringRun) {
        return;
    }
    showProgress(true);
    QMessageBox box(QMessageBox::NoIcon, kMessageTitle, toQt(text), QMessageBox::Ok, this);
    // Left to itself, QMessageBox guesses the format, and a path that looks like markup would be
    // shown as such.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // A box that only says something and waits has nothing to minimize or maximize.
    box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint);
    fitMessageBox(box);
    m_messages->present(box);
}

// The request's dialog number picks both the dialog and the text box beside its button: 0 for the
// patch, 1 for the bin file, 2 for the reverse patch. The box's text only sets the starting
// folder; the chosen name is returned and not written into the box here. A number outside the
// three makes at() throw.
std::optional<std::string> Form1::chooseFile(const commands::DialogRequest& request) {
    const auto index = static_cast<std::size_t>(request.dialog);
    CommonDialog& dialog = m_commonDialogs.at(index);
    const std::array<const QLineEdit*, 3> boxes{m_text1, m_text2, m_text3};
    const auto chosen = dialog.show(request, boxes.at(index)->text(), *m_fileDialogs);
    if (!chosen) {
        return std::nullopt;
    }
    return chosen->toStdString();
}

// Starts a program that runs on by itself, so the local QProcess can go at the end of this call
// without ending it. Arguments are passed as separate entries, so a path with blanks needs no
// quotes. Success gives the process id; failure gives id 0 and a reason worked out from the
// program's name and PATH.
commands::StartedProgram Form1::startProgram(const std::string& program, const std::vector<std::string>& arguments) {
    QProcess process;
    process.setProgram(toQt(program));
    QStringList qtArguments;
    for (const auto& argument : arguments) {
        qtArguments << toQt(argument);
    }
    process.setArguments(qtArguments);
    qint64 id = 0;
    if (!process.startDetached(&id)) {
        // Qt's own text names a system call ("execv: No such file or directory") and tells a user little.
        const std::string reason = commands::whyProgramCannotStart(program, qEnvironmentVariable("PATH").toStdString());
        return commands::StartedProgram{false, 0, reason};
    }
    return commands::StartedProgram{true, id, {}};
}

// Outside a run neither flag is set. In a run, m_stopRequested ends the work through pumpEvents(),
// and m_closedDuringRun keeps showMessage() quiet afterwards; runReverse() clears both when it
// next starts.
void Form1::closeEvent(QCloseEvent* event) {
    // Closing ends the program, also in the middle of a reversal: the run stops at the next record and writes
    // nothing.
    if (m_running) {
        m_stopRequested = true;
        m_closedDuringRun = true;
    }
    QWidget::closeEvent(event);
}

}  // namespace tolvane::window
