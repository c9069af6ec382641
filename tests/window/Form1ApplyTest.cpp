// Apply PPF through the real window, against a stand-in applier put on PATH that writes down how it was
// started.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <fstream>
#include <functional>

#include "support/TestFiles.h"
#include "window/Form1.h"
#include "window/testing/ScriptedPresenters.h"

namespace tolvane::window {
namespace {

namespace fs = std::filesystem;

// The stand-in: its process id, its argument count, then each argument ended by a NUL byte. It writes under
// another name and renames, so that the test never reads half a record.
constexpr const char* kStandIn = R"(#!/bin/sh
record="$(dirname "$0")/started"
{ echo "$$"; echo "$#"; for argument in "$@"; do printf '%s\0' "$argument"; done; } > "$record.part"
mv "$record.part" "$record"
)";

class ScopedPath {
public:
    explicit ScopedPath(const fs::path& folder) : m_old(qgetenv("PATH")) {
        qputenv("PATH", QByteArray::fromStdString(folder.string()) + ":" + m_old);
    }
    // A copy or a moved-from object would run the destructor a second time and put the old PATH
    // back too early.
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;
    ScopedPath(ScopedPath&&) = delete;
    ScopedPath& operator=(ScopedPath&&) = delete;
    ~ScopedPath() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

struct Started {
    std::string id;
    int count = 0;
    std::vector<std::string> arguments;
};

// Splits a record such as "4312\n2\na\0b c\0": the first newline is at 4, the second at 6, so the
// id is "4312" and the count is 2. Arguments start at 7 and run from NUL to NUL, giving "a" and "b
// c"; blanks inside an argument therefore survive.
Started readStarted(const fs::path& path) {
    const std::string text = tolvane::testing::readText(path);
    Started started;
    std::size_t at = text.find('\n');
    started.id = text.substr(0, at);
    const std::size_t countEnd = text.find('\n', at + 1);
    started.count = std::stoi(text.substr(at + 1, countEnd - at - 1));
    for (std::size_t from = countEnd + 1; from < text.size();) {
        const std::size_t end = text.find('\0', from);
        started.arguments.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return started;
}

class Form1Apply : public ::testing::Test {
protected:
    Form1Apply() {
        m_form.setMessagePresenter(&m_messages);
        m_form.show();
        fs::create_directory(m_bin);
    }

    // The temporary stream is closed at the end of its statement, so the script is completely
    // written before its permissions change and before a click can start it.
    void installStandIn(const char* script, fs::perms perms) {
        std::ofstream(m_bin / "applyppf.exe") << script;
        fs::permissions(m_bin / "applyppf.exe", perms);
    }

    void click() { QTest::mouseClick(m_form.findChild<QPushButton*>("Command5"), Qt::LeftButton); }

    tolvane::testing::TempDir m_dir;
    // Initialised from m_dir, so it must stay declared below it: members are built in declaration
    // order.
    fs::path m_bin = m_dir / "bin";
    Form1 m_form;
    testing::ScriptedMessages m_messages;
};

TEST_F(Form1Apply, StartsTheApplierWithTheImageAndThePatchAsTwoWholeArguments) {
    installStandIn(kStandIn, fs::perms::owner_all);
    const ScopedPath path(m_bin);
    // Blanks, quotes, a glob and two command substitutions: a shell would split or expand these,
    // and running the touch would leave a file named x behind. The doubled blanks in the patch
    // path would be lost by splitting and rejoining.
    const std::string image = "/discs/my game (disc 1) $(touch x) `id` ; & | 'q' \"d\" *.bin";
    const std::string patch = "/patches/fix  two  blanks \\ back.ppf";
    m_form.setImagePath(image);
    m_form.setPatchPath(patch);
    m_form.setReversePatchPath("/not/this/one.ppf");

    click();

    // The applier runs as a process of its own, so its record is waited for. Once the renamed file
    // exists, it is complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(m_bin / "started"); }, 10000));
    const Started started = readStarted(m_bin / "started");
    EXPECT_EQ(started.count, 2);
    EXPECT_EQ(started.arguments, (std::vector<std::string>{image, patch}));
    ASSERT_EQ(m_messages.shown().size(), 2U);
    EXPECT_EQ(m_messages.texts()[0].toStdString(), "applyppf.exe " + image + " " + patch);
    // The id shown must equal the script's own $$, so the window reports the applier itself and
    // not some process wrapped around it.
    EXPECT_EQ(m_messages.texts()[1].toStdString(), started.id);
    EXPECT_EQ(m_messages.shown()[1].title, "Tolvane");
    // No shell ran the line: nothing it names was done.
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(Form1Apply, SaysWhatWasFoundAndWhyItCannotBeStarted) {
    const std::string applier = (m_bin / "applyppf.exe").string();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string reason;
    };
    const fs::perms runnable = fs::perms::owner_all;
    const fs::perms notRunnable = fs::perms::owner_read | fs::perms::owner_write;
    // Each arrange runs inside the loop, after the clean-up, so the cases can all use the same
    // path. The last one is present and executable; its reason can be found just by reading the
    // script's first line.
    const std::vector<Case> cases{
        {"missing", [] {}, "no program of that name was found on the PATH."},
        {"not executable", [&] { installStandIn(kStandIn, notRunnable); }, applier + " is not marked as executable."},
        {"a folder", [&] { fs::create_directory(m_bin / "applyppf.exe"); }, applier + " is a folder, not a program."},
        {"bad interpreter", [&] { installStandIn("#!/no/such/shell\n", runnable); },
         applier + " is a script for /no/such/shell, which does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_bin / "applyppf.exe");
        c.arrange();
        // Only the folder of the test, so that no applier installed on the machine is found instead.
        const QByteArray old = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(m_bin.string()));
        const std::size_t before = m_messages.shown().size();
        click();
        // Restored before the assertions, since a failing ASSERT returns from the test at once.
        qputenv("PATH", old);

        // Messages add up over the cases, so each is measured from its own start: the fourth case
        // begins at 6 and must end at 8.
        ASSERT_EQ(m_messages.shown().size(), before + 2);
        EXPECT_EQ(m_messages.texts().last().toStdString(), "Could not start applyppf.exe: " + c.reason);
        EXPECT_FALSE(fs::exists(m_bin / "started"));
    }
}

}  // namespace
}  // namespace tolvane::window
