// A whole reversal as a person does it: typing into the boxes, ticking the box, clicking Reverse and
// dismissing real message boxes; the files must be byte for byte what tolvane-cli writes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "support/SameBytes.h"
#include "support/TestFiles.h"
#include "window/Form1.h"

namespace tolvane::window {
namespace {

using tolvane::testing::Bytes;

// A patch of many records of every length, some past the image's end, some over the check block's source,
// with a trailing description.
Bytes manyRecordPatch(std::uint32_t imageSize) {
    tolvane::testing::PatchBuilder builder;
    builder.imageSize(imageSize).description("end-to-end");
    constexpr std::ptrdiff_t kRecords = 4000;
    const Bytes data = tolvane::testing::randomBytes(std::size_t{256} * kRecords, 3);
    for (std::ptrdiff_t i = 0; i < kRecords; ++i) {
        const auto target = static_cast<std::int32_t>((i * 7919) % (imageSize + 4096));
        const auto from = data.begin() + i * 256;
        builder.record(target, Bytes(from, from + i % 256));
    }
    builder.record(0x9320 - 4, Bytes(40, 0xAB));
    builder.trailer("made for the end-to-end test");
    return builder.build();
}

TEST(Form1EndToEnd, RealMessageBoxesAndTheSameBytesAsTheCommandLineTool) {
    const char* binDir = std::getenv("TOLVANE_BIN_DIR");
    ASSERT_NE(binDir, nullptr) << "TOLVANE_BIN_DIR names the folder of tolvane-cli";
    tolvane::testing::TempDir dir;
    const std::uint32_t imageSize = 300 * 1024;
    tolvane::testing::writeBytes(dir / "game.bin", tolvane::testing::randomBytes(imageSize, 11));
    tolvane::testing::writeBytes(dir / "game.ppf", manyRecordPatch(imageSize));

    Form1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    // Plays the person: reads and dismisses whichever message box is up.
    QStringList seen;
    QTimer dismisser;
    QObject::connect(&dismisser, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen << box->windowTitle() + ": " + box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    dismisser.start(10);

    QTest::keyClicks(form.findChild<QLineEdit*>("Text1"), QString::fromStdString((dir / "game.ppf").string()));
    QTest::keyClicks(form.findChild<QLineEdit*>("Text2"), QString::fromStdString((dir / "game.bin").string()));
    QTest::keyClicks(form.findChild<QLineEdit*>("Text3"), QString::fromStdString((dir / "window.ppf").string()));
    QTest::mouseClick(form.findChild<QCheckBox*>("Check1"), Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mouseClick(form.findChild<QPushButton*>("Command1"), Qt::LeftButton);
    dismisser.stop();

    EXPECT_EQ(seen, QStringList({"Tolvane: PPF20", "Tolvane: Reversed Ok"}));

    QProcess cli;
    cli.start(QString(binDir) + "/tolvane-cli", {"reverse", QString::fromStdString((dir / "game.ppf").string()),
                                                 QString::fromStdString((dir / "game.bin").string()),
                                                 QString::fromStdString((dir / "cli.ppf").string()), "--debug"});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();

    EXPECT_TRUE(tolvane::testing::sameBytes(tolvane::testing::readBytes(dir / "window.ppf"),
                                            tolvane::testing::readBytes(dir / "cli.ppf")));
    EXPECT_TRUE(tolvane::testing::sameBytes(tolvane::testing::readBytes(dir / "window-debug.txt"),
                                            tolvane::testing::readBytes(dir / "cli-debug.txt")));
    EXPECT_GT(tolvane::testing::readBytes(dir / "window-debug.txt").size(), 4000U * 20);
}

}  // namespace
}  // namespace tolvane::window
