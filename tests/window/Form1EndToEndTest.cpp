// A whole reversal as a person does it: typing into the boxes, ticking the box, clicking Reverse and
// dismissing real message boxes. The files are checked against the slow reference reversal and the records the
// patch was built from, not against tolvane-cli: that runs the same reverse code, so a fault in it would pass.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <sstream>

#include "support/ReferenceReverse.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"
#include "window/Form1.h"

namespace tolvane::window {
namespace {

using tolvane::testing::Bytes;

// A patch of many records of every length, some past the image's end, some over the check block's source,
// with a trailing description.
tolvane::testing::PatchBuilder manyRecordPatch(std::uint32_t imageSize) {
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
    return builder;
}

// The debug log's lines as numbers: each record's 1-based position in the patch, its target and its length.
std::vector<std::vector<std::int64_t>> logNumbers(const std::string& log) {
    std::vector<std::vector<std::int64_t>> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::int64_t> numbers;
        for (std::int64_t n = 0; fields >> n;) {
            numbers.push_back(n);
        }
        lines.push_back(numbers);
    }
    return lines;
}

TEST(Form1EndToEnd, RealMessageBoxesAndTheReferenceBytes) {
    tolvane::testing::TempDir dir;
    const std::uint32_t imageSize = 300 * 1024;
    const Bytes image = tolvane::testing::randomBytes(imageSize, 11);
    const tolvane::testing::PatchBuilder builder = manyRecordPatch(imageSize);
    const Bytes patch = builder.build();
    tolvane::testing::writeBytes(dir / "game.bin", image);
    tolvane::testing::writeBytes(dir / "game.ppf", patch);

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

    const std::optional<Bytes> expected = tolvane::testing::referenceReverse(patch, image);
    ASSERT_TRUE(expected.has_value()) << "the reference refuses the patch";
    EXPECT_TRUE(tolvane::testing::sameBytes(tolvane::testing::readBytes(dir / "window.ppf"), *expected));

    const std::string log = tolvane::testing::readText(dir / "window-debug.txt");
    EXPECT_EQ(log.substr(0, 38), "Patch Loc    Bin Loc     Data Length\r\n");
    EXPECT_EQ(log.find('\n'), log.find("\r\n") + 1);
    std::vector<std::vector<std::int64_t>> records{{}};  // the header line has no numbers
    std::int64_t position = 1084 + 1;
    for (const auto& record : builder.records()) {
        const auto length = static_cast<std::int64_t>(record.data.size());
        records.push_back({position, record.target, length});
        position += 5 + length;
    }
    EXPECT_EQ(logNumbers(log), records);
}

}  // namespace
}  // namespace tolvane::window
