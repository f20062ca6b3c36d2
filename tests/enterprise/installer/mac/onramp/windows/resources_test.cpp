// The installer's pictures, fonts and agreement, read from this test's bundle as the installer reads
// them from its own.

#include "enterprise/installer/mac/onramp/resources_repo.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFontInfo>
#include <QRawFont>
#include <QTextBlock>
#include <QTextEdit>

#include <sys/stat.h>

#include "core/common/error_message.h"
#include "core/common/text_conversion.h"
#include "core/file/memfile.h"
#include "platform/bundle.h"
#include "tests/support/test_support.h"
#include "tests/support/ui_test_support.h"

namespace {

using Onramp::BrandType;
using Onramp::ImageID;
using Onramp::ProductType;

std::unique_ptr<Onramp::ResourcesRepo> Repo(BrandType brand, ProductType product = ProductType::CLOUD) {
  Onramp::DistributionParams params;
  params.brand = brand;
  params.product = product;
  return Onramp::Detail::CreateResourcesRepo(params);
}

// The picture as the source tree has it.
QImage SourcePicture(const std::string& name) {
  return QImage(QString::fromStdString(TestSupport::SourcePath("enterprise/installer/mac/onramp/resources/" + name)));
}

bool SamePixels(const QImage& a, const QImage& b) {
  return a.size() == b.size() && a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

std::vector<std::uint8_t> Png(const QColor& color, QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(InstallerPictures, EachBrandHasItsPictures) {
  struct Case {
    BrandType brand;
    ImageID id;
    const char* file;  // empty: none
  };
  const Case cases[] = {
      {BrandType::ORVELIN, ImageID::Background, "branded_background.png"},
      {BrandType::ORVELIN, ImageID::AppIcon, "branded_icon.png"},
      {BrandType::ORVELIN, ImageID::ProductLogo, "logo.png"},
      {BrandType::ORVELIN, ImageID::Success, "success.png"},
      {BrandType::ORVELIN, ImageID::Failure, "failure.png"},
      {BrandType::NEUTRAL, ImageID::Background, ""},
      {BrandType::NEUTRAL, ImageID::AppIcon, "icon.png"},
      {BrandType::NEUTRAL, ImageID::ProductLogo, "vexlo_protect.png"},
      {BrandType::NEUTRAL, ImageID::Success, "success.png"},
      {BrandType::NEUTRAL, ImageID::Failure, "failure.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto repo = Repo(c.brand);
    testing::internal::CaptureStderr();
    const std::shared_ptr<const QImage> image = repo->GetImage(c.id);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (std::string(c.file).empty()) {
      EXPECT_FALSE(image);
      EXPECT_FALSE(repo->GetImage(c.id));
      continue;
    }
    ASSERT_TRUE(image);
    EXPECT_TRUE(SamePixels(*image, SourcePicture(c.file)));
    EXPECT_EQ(repo->GetImage(c.id), image);  // loaded once, then kept
  }
}

TEST(InstallerPictures, UnknownNumberIsNoneWithOneReport) {
  const auto repo = Repo(BrandType::ORVELIN);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(repo->GetImage(static_cast<ImageID>(5)));
  EXPECT_EQ(Count(testing::internal::GetCapturedStderr(), "!\"Failed to find image resource\""), 1);
}

TEST(InstallerPictures, CustomLogoReplacesTheProductLogoUntilItIsTakenAway) {
  const auto repo = Repo(BrandType::NEUTRAL);
  const std::shared_ptr<const QImage> own = repo->GetImage(ImageID::ProductLogo);
  ASSERT_TRUE(own);
  const std::shared_ptr<const QImage> icon = repo->GetImage(ImageID::AppIcon);

  Onramp::CustomBrandingSettings custom;
  custom.productName = "Partner";
  custom.logo = Png(QColor(200, 0, 200), QSize(40, 10));
  repo->SetCustomBranding(custom);
  const std::shared_ptr<const QImage> logo = repo->GetImage(ImageID::ProductLogo);
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->size(), QSize(40, 10));
  EXPECT_EQ(logo->pixelColor(5, 5), QColor(200, 0, 200));
  EXPECT_EQ(repo->GetImage(ImageID::ProductLogo), logo);
  ASSERT_TRUE(repo->GetImage(ImageID::AppIcon));
  EXPECT_TRUE(SamePixels(*repo->GetImage(ImageID::AppIcon), *icon));  // the others stay the brand's

  custom.logo.reset();
  repo->SetCustomBranding(custom);
  ASSERT_TRUE(repo->GetImage(ImageID::ProductLogo));
  EXPECT_TRUE(SamePixels(*repo->GetImage(ImageID::ProductLogo), *own));

  custom.logo = std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  repo->SetCustomBranding(custom);
  EXPECT_FALSE(repo->GetImage(ImageID::ProductLogo));
}

TEST(InstallerFonts, LightFaceOncePerSize) {
  TestSupport::UiApplication();
  const auto repo = Repo(BrandType::ORVELIN);
  const std::shared_ptr<const QFont> small = repo->GetFont(Onramp::FontID::Light, 13);
  ASSERT_TRUE(small);
  EXPECT_EQ(repo->GetFont(Onramp::FontID::Light, 13), small);
  const std::shared_ptr<const QFont> large = repo->GetFont(Onramp::FontID::Light, 14);
  ASSERT_TRUE(large);
  EXPECT_NE(large, small);
  EXPECT_EQ(small->pointSize(), 13);
  EXPECT_EQ(large->pointSize(), 14);
  const QRawFont face(QString::fromStdString(Platform::MainBundleResourcePath("Orvelin_Vexlo-Light.ttf")), 12);
  ASSERT_TRUE(face.isValid());
  EXPECT_EQ(QFontInfo(*small).family(), face.familyName());
  EXPECT_EQ(QFontInfo(*small).styleName(), face.styleName());

  testing::internal::CaptureStderr();
  EXPECT_FALSE(repo->GetFont(static_cast<Onramp::FontID>(1), 13));
  EXPECT_EQ(Count(testing::internal::GetCapturedStderr(), "!\"Failed to find font resource name.\""), 1);
}

TEST(InstallerResources, WithoutWindowsTextsAndPicturesServeAndFontsAreNone) {
  // The windowless run makes no application: nothing here may need one. (Run alone, as ctest runs
  // each test, this process has none.)
  if (QCoreApplication::instance()) GTEST_SKIP() << "an earlier test of this process made the application";
  const auto repo = Repo(BrandType::ORVELIN);
  EXPECT_EQ(Common::ToUtf8(*repo->GetText(Onramp::TextID::WindowTitle)), "Orvelin Vexlo Protect Installer");
  EXPECT_TRUE(repo->GetImage(ImageID::AppIcon));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(repo->GetFont(Onramp::FontID::Light, 13));
  EXPECT_EQ(Count(testing::internal::GetCapturedStderr(), "!\"Failed to create font.\""), 1);
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST(InstallerAgreement, ShownFromTheModuleWithoutATemporaryFile) {
  TestSupport::UiApplication();
  struct stat before{};
  const bool existedBefore = stat("/var/tmp/consumer_eula.rtf", &before) == 0;
  const auto repo = Repo(BrandType::NEUTRAL);
  QTextEdit view;
  view.setPlainText(QStringLiteral("before"));
  testing::internal::CaptureStderr();
  repo->SetEula(&view);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const QTextBlock first = view.document()->firstBlock();
  EXPECT_EQ(first.text(), QStringLiteral("PLACEHOLDER END-USER LICENSE AGREEMENT"));
  EXPECT_GE(first.begin().fragment().charFormat().fontWeight(), QFont::Bold);
  EXPECT_TRUE(view.toPlainText().contains(QStringLiteral("This file is a placeholder.")));
  struct stat after{};
  if (!existedBefore) {
    EXPECT_NE(stat("/var/tmp/consumer_eula.rtf", &after), 0);
  }
}

TEST(InstallerAgreement, MissingOrDamagedAgreementLeavesTheViewAsItWas) {
  TestSupport::UiApplication();
  QTextEdit view;
  view.setPlainText(QStringLiteral("before"));

  const Common::Error missing = Onramp::Detail::ShowEula(nullptr, &view);
  EXPECT_NE(Common::ToUtf8(Common::FormatErrorMessage(missing)).find("Unable to extract license agreement file."),
            std::string::npos);
  EXPECT_EQ(std::string(missing.GetLocation().function), "SetEula");

  std::unique_ptr<Common::MemoryFile> damaged(CreateMemoryFile());
  damaged->Write("{\\rtf1 text}", 12);
  damaged->Rewind();
  damaged->LastError = Common::Error(COMMON_LINE_TAG, 5);
  EXPECT_NE(Common::ToUtf8(Common::FormatErrorMessage(Onramp::Detail::ShowEula(damaged.get(), &view)))
                .find("Extracted license agreement file corrupted."),
            std::string::npos);

  // Not RTF: no error, and the view keeps its text, as the system's reader does.
  std::unique_ptr<Common::MemoryFile> plain(CreateMemoryFile());
  plain->Write("plain words", 11);
  plain->Rewind();
  EXPECT_FALSE(Onramp::Detail::ShowEula(plain.get(), &view).IsError());
  EXPECT_EQ(view.toPlainText(), QStringLiteral("before"));
}

}  // namespace
