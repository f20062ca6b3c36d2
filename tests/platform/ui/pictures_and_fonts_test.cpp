// Pictures from data (made by Python's zlib), fonts from files.

#include "platform/ui/pictures_and_fonts.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QRawFont>

#include "tests/support/test_support.h"
#include "tests/support/ui_test_support.h"

namespace {

// A 3 x 2 RGB PNG: red, green, blue / white, black, grey.
const char* const MakePng = R"(import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = [bytes([255,0,0, 0,255,0, 0,0,255]), bytes([255,255,255, 0,0,0, 128,128,128])]
raw = b"".join(b"\0" + row for row in rows)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
sys.stdout.buffer.write(png)
)";

TEST(Pictures, FromDataGivesThePixelsOrNothing) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "png.py", MakePng);
  // The script writes the PNG to standard output, so the returned string holds binary data with
  // zero bytes. Its size has to come from size(), never from a search for the terminator.
  const std::string png = TestSupport::RunCommand(TestSupport::Python() + " " + TestSupport::ShellQuote(dir / "png.py"));
  const std::shared_ptr<const QImage> image = Platform::UI::ImageFromData(png.data(), png.size());
  ASSERT_TRUE(image);
  // Stops the test on a wrong size, so the loop below does not ask for pixels outside the image.
  ASSERT_EQ(image->size(), QSize(3, 2));
  // Indexed as [row][column] with the top row first, the order in which the script writes its
  // rows.
  const QColor expected[2][3] = {{QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)},
                                 {QColor(255, 255, 255), QColor(0, 0, 0), QColor(128, 128, 128)}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(image->pixelColor(x, y), expected[y][x]) << x << "," << y;

  // Signature, IHDR and the chunk overheads take 57 bytes, and the 20 raw bytes compress to about
  // 31 at most. A third of that is under 30 bytes, so the cut falls inside the IHDR chunk, which
  // ends at byte 33.
  EXPECT_FALSE(Platform::UI::ImageFromData(png.data(), png.size() / 3));
  EXPECT_FALSE(Platform::UI::ImageFromData("not a picture", 13));
  // A null pointer with a length, then a valid pointer without one: either alone is enough to give
  // no picture.
  EXPECT_FALSE(Platform::UI::ImageFromData(nullptr, 10));
  EXPECT_FALSE(Platform::UI::ImageFromData(png.data(), 0));
  // Outside a bundle there are no named pictures.
  EXPECT_FALSE(Platform::UI::ImageNamed("logo.png"));
}

TEST(Fonts, FromFileGivesThatFileFaceAtTheSize) {
  TestSupport::UiApplication();
  const std::string path = TestSupport::BinaryPath("enterprise/installer/mac/Onramp.app/Contents/Resources/Orvelin_Vexlo-Light.ttf");
  // QRawFont reads the file directly and bypasses the font matching, which gives names to compare
  // with that do not depend on the installed fonts.
  const QRawFont face(QString::fromStdString(path), 12);
  ASSERT_TRUE(face.isValid());
  // The second round asks for the same file again in the same process, so a repeated load has to
  // work as well as the first.
  for (int size : {13, 24}) {
    // Starts with a failure value, so Loaded can only come from the call.
    Platform::UI::FontFileResult result = Platform::UI::FontFileResult::Unreadable;
    const std::shared_ptr<const QFont> font = Platform::UI::FontFromFile(path, size, &result);
    ASSERT_TRUE(font);
    EXPECT_EQ(result, Platform::UI::FontFileResult::Loaded);
    EXPECT_EQ(font->pointSize(), size);
    // The face of that file, not another of the same family among the system's fonts.
    const QFontInfo info(*font);
    // QFontInfo describes the font that was matched, while QFont would only repeat what was
    // requested.
    EXPECT_EQ(info.family(), face.familyName());
    EXPECT_EQ(info.styleName(), face.styleName());
  }
}

TEST(Fonts, MissingOrForeignFilesGiveNoFont) {
  TestSupport::UiApplication();
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "text.ttf", "this is no font");
  TestSupport::WriteFile(dir / "empty.ttf", "");
  struct Case {
    std::string path;
    Platform::UI::FontFileResult result;
  };
  // An empty file and a folder count as unreadable, just like a missing file. NotAFont is for a
  // file that has content which is no font.
  for (const Case& c : {Case{dir / "missing.ttf", Platform::UI::FontFileResult::Unreadable},
                        Case{dir / "empty.ttf", Platform::UI::FontFileResult::Unreadable},
                        Case{dir.path(), Platform::UI::FontFileResult::Unreadable},
                        Case{dir / "text.ttf", Platform::UI::FontFileResult::NotAFont}}) {
    // Starts as Loaded, the one value no case expects, so a call that leaves it untouched fails
    // the check.
    Platform::UI::FontFileResult result = Platform::UI::FontFileResult::Loaded;
    EXPECT_FALSE(Platform::UI::FontFromFile(c.path, 12, &result)) << c.path;
    EXPECT_EQ(result, c.result) << c.path;
  }
}

TEST(Fonts, SystemFontsHaveTheSizeAndWeight) {
  TestSupport::UiApplication();
  EXPECT_DOUBLE_EQ(Platform::UI::SystemFont(12).pointSizeF(), 12);
  EXPECT_FALSE(Platform::UI::SystemFont(12).bold());
  EXPECT_DOUBLE_EQ(Platform::UI::BoldSystemFont(13).pointSizeF(), 13);
  // QFont::bold() holds for weights above Medium, so a demi-bold face passes too.
  EXPECT_TRUE(Platform::UI::BoldSystemFont(13).bold());
}

}  // namespace
