// What the progress bar shows a person while a reversal's first image bytes are still on their way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProgressBar>
#include <QTest>

#include "engine/io/SysCalls.h"
#include "support/TestFiles.h"
#include "window/Form1.h"
#include "window/ProgressScale.h"
#include "window/testing/ScriptedPresenters.h"

namespace tolvane::window {
namespace {

using tolvane::testing::PatchBuilder;

// Counts the bar's paints that show a person something: the busy animation or a fill they can see.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(QProgressBar& bar) : m_bar(bar) { bar.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_bar && event->type() == QEvent::Paint) {
            const bool busy = m_bar.minimum() == m_bar.maximum();
            const int range = m_bar.maximum() - m_bar.minimum();
            const bool filled =
                !busy && std::int64_t{m_bar.value() - m_bar.minimum()} * m_bar.width() >= std::int64_t{1} * range;
            if (busy || filled) {
                ++showing;
            }
        }
        return false;
    }

    int showing = 0;

private:
    QProgressBar& m_bar;
};

// Calls `onImageRead` at the first read of the disc image, whichever way the engine batches its reads.
struct FirstImageRead {
    static inline ino_t image = 0;
    static inline std::function<void()> onImageRead;

    static ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
        struct stat st {};
        if (onImageRead && engine::realSysCalls().fstat(fd, &st) == 0 && st.st_ino == image) {
            auto call = std::move(onImageRead);
            onImageRead = nullptr;
            call();
        }
        return engine::realSysCalls().pread(fd, buf, count, offset);
    }
};

TEST(Form1Progress, TheBarShowsTheRunHasBegunBeforeTheFirstImageBytesAreRead) {
    tolvane::testing::TempDir dir;
    tolvane::testing::writeBytes(dir / "game.bin", tolvane::testing::randomBytes(std::size_t{256} * 1024, 5));
    // Several megabytes of records, so that the first batch is a small part of the walk, as on a large patch.
    PatchBuilder builder;
    const tolvane::testing::Bytes data(255, 0x5A);
    for (int i = 0; i < 16000; ++i) {
        builder.record(static_cast<std::int32_t>((i * 7919L) % (250 * 1024)), data);
    }
    tolvane::testing::writeBytes(dir / "game.ppf", builder.build());

    Form1 form;
    testing::ScriptedMessages messages(form.findChild<QProgressBar*>("ProgressBar1"));
    form.setMessagePresenter(&messages);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.setPatchPath((dir / "game.ppf").string());
    form.setImagePath((dir / "game.bin").string());
    auto& bar = *form.findChild<QProgressBar*>("ProgressBar1");
    PaintWatch watch(bar);

    struct stat st {};
    ASSERT_EQ(::stat((dir / "game.bin").c_str(), &st), 0);
    FirstImageRead::image = st.st_ino;
    int shownBeforeRead = -1;
    bool busyThen = false;
    FirstImageRead::onImageRead = [&] {
        shownBeforeRead = watch.showing;
        // What the walk has reported by then is too little to see as a fill, so the bar is busy.
        busyThen = bar.minimum() == bar.maximum();
    };
    engine::SysCalls& calls = engine::sysCalls();
    const engine::SysCalls saved = calls;
    calls.pread = &FirstImageRead::pread;
    calls.mapImages = false;
    calls.readOnThreads = false;
    const auto outcome = form.runReverse();
    calls = saved;
    FirstImageRead::onImageRead = nullptr;

    ASSERT_TRUE(outcome && outcome->ok) << (outcome ? outcome->message : "no run");
    EXPECT_GE(shownBeforeRead, 1) << "the bar showed nothing before the first image bytes were read";
    EXPECT_TRUE(busyThen);
    // Afterwards the bar is an ordinary one again: full while "Reversed Ok" is up, then empty.
    ASSERT_EQ(messages.texts(), QStringList({"PPF20", "Reversed Ok"}));
    EXPECT_EQ(messages.shown()[1].progressValue, bar.maximum());
    EXPECT_GT(bar.maximum(), 16000 * 260);
    EXPECT_EQ(bar.value(), 0);
}

TEST(Form1Progress, AFailureBeforeTheBarCouldBeSeenLeavesItAnOrdinaryBarAtTheLastValue) {
    tolvane::testing::TempDir dir;
    tolvane::testing::writeBytes(dir / "game.bin", tolvane::testing::randomBytes(4096, 5));
    // The second record fails the walk, long before its value could fill a pixel of the bar.
    PatchBuilder builder;
    builder.record(0, {1}).record(-4, {9});
    for (int i = 0; i < 4000; ++i) {
        builder.record(i, {1});
    }
    tolvane::testing::writeBytes(dir / "game.ppf", builder.build());
    Form1 form;
    testing::ScriptedMessages messages(form.findChild<QProgressBar*>("ProgressBar1"));
    form.setMessagePresenter(&messages);
    form.setPatchPath((dir / "game.ppf").string());
    form.setImagePath((dir / "game.bin").string());
    const auto outcome = form.runReverse();

    ASSERT_TRUE(outcome && !outcome->ok);
    const auto& bar = *form.findChild<QProgressBar*>("ProgressBar1");
    EXPECT_LT(bar.minimum(), bar.maximum()) << "still busy";
    EXPECT_EQ(messages.shown().back().progressValue, bar.value());
    EXPECT_EQ(bar.value(), 1084 + 6 + 1);
}

TEST(ProgressScaleVisible, AValueIsSeenOnceItFillsTwoPixels) {
    struct Row {
        std::int64_t maximum;
        std::int64_t value;
        int pixels;
        bool visible;
    };
    for (const Row& row : {Row{1000, 0, 281, false}, Row{1000, 7, 281, false}, Row{1000, 8, 281, true},
                           Row{1000, 1000, 281, true}, Row{std::int64_t{5} << 30, std::int64_t{36} << 20, 281, false},
                           Row{std::int64_t{5} << 30, std::int64_t{40} << 20, 281, true}, Row{0, 0, 281, true}}) {
        SCOPED_TRACE(std::to_string(row.value) + " of " + std::to_string(row.maximum));
        EXPECT_EQ(ProgressScale(row.maximum).visible(row.value, row.pixels), row.visible);
    }
}

}  // namespace
}  // namespace tolvane::window
