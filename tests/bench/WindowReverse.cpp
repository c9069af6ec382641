// One reversal through the window's Reverse command, as a click on the button runs it: the window shown (on
// whichever Qt platform is set; the benchmark uses offscreen), the progress bar and the event pump included.
// The message boxes are read instead of waiting for a person. Fails unless the run ends in "Reversed Ok" with
// the bar full at that moment and back at 0 afterwards.
//
//   tolvane_bench_window SOURCE IMAGE REVERSE
//
// With TOLVANE_BENCH_REPORT=FILE set, it writes there the wall and CPU seconds from the click to the message.

#include <sys/resource.h>

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "window/Form1.h"
#include "window/MessagePresenter.h"

namespace {

// Wall time, and the CPU time of every thread of the process, in seconds.
struct Clock {
    Clock() {
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    double wall;
    double cpu;
};

class ReadMessages final : public tolvane::window::MessagePresenter {
public:
    explicit ReadMessages(const QProgressBar* bar) : m_bar(bar) {}
    void present(QMessageBox& box) override {
        last = box.text();
        barAtLast = m_bar->value();
    }
    QString last;
    int barAtLast = -1;

private:
    const QProgressBar* m_bar;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 4) {
        std::cerr << "usage: tolvane_bench_window SOURCE IMAGE REVERSE\n";
        return 2;
    }
    tolvane::window::Form1 form;
    const auto* bar = form.findChild<QProgressBar*>("ProgressBar1");
    if (bar == nullptr) {
        std::cerr << "tolvane_bench_window: the window has no ProgressBar1\n";
        return 1;
    }
    ReadMessages messages(bar);
    form.setMessagePresenter(&messages);
    form.setPatchPath(arguments[1].toStdString());
    form.setImagePath(arguments[2].toStdString());
    form.setReversePatchPath(arguments[3].toStdString());
    form.show();
    QApplication::processEvents();

    const Clock started;
    const auto outcome = form.runReverse();
    const Clock finished;
    if (!outcome || !outcome->ok) {
        std::cerr << "tolvane_bench_window: " << messages.last.toStdString() << '\n';
        return 1;
    }
    if (messages.barAtLast != bar->maximum() || bar->value() != 0) {
        std::cerr << "tolvane_bench_window: the bar showed " << messages.barAtLast << " of " << bar->maximum()
                  << " at \"" << messages.last.toStdString() << "\" and " << bar->value() << " after it\n";
        return 1;
    }
    // The benchmark's measure of what a person waits for after the click, without the start of the program.
    if (const char* report = std::getenv("TOLVANE_BENCH_REPORT"); report != nullptr) {
        std::ofstream(report) << finished.wall - started.wall << ' ' << finished.cpu - started.cpu << '\n';
    }
    std::cout << messages.last.toStdString() << '\n';
    return 0;
}
