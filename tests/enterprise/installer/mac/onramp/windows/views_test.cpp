// The installer's window, views, confirmation window and panels as the view set-up fills them, per
// product, brand and appearance; links, the acceptance label, the tenant hint, the panels' actions
// and child window placement. Every view is saved as a screenshot under the build folder.

#include "enterprise/installer/mac/onramp/app_delegate.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QAction>
#include <QApplication>
#include <QStyleOptionButton>
#include <QBuffer>
#include <QFontInfo>
#include <QMenu>
#include <QMenuBar>
#include <QRawFont>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include "core/common/text_conversion.h"
#include "platform/bundle.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/pictures_and_fonts.h"
#include "tests/support/test_support.h"
#include "tests/support/ui_test_support.h"

namespace {

using Onramp::BrandType;
using Onramp::ProductType;

struct ShownRun {
  std::string text;
  std::string color;  // "#rrggbb", "-" for none
  bool underline;
  bool operator==(const ShownRun& other) const {
    return text == other.text && color == other.color && underline == other.underline;
  }
};

std::ostream& operator<<(std::ostream& out, const ShownRun& run) {
  return out << '"' << run.text << "\" " << run.color << (run.underline ? " underlined" : "");
}

// The runs a label shows, read back by Qt's own rich-text reader; and the paragraph's alignment.
std::vector<ShownRun> ShownRuns(const QLabel* label, Qt::Alignment* alignment = nullptr) {
  QTextDocument document;
  document.setHtml(label->text());
  std::vector<ShownRun> runs;
  const QTextBlock block = document.firstBlock();
  if (alignment) *alignment = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextCharFormat format = it.fragment().charFormat();
    runs.push_back({it.fragment().text().toStdString(),
                    format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color().name().toStdString() : "-",
                    format.fontUnderline()});
  }
  return runs;
}

std::string Str(const QString& text) { return text.toStdString(); }

bool IsBlue(QColor c) { return c.blue() > 150 && c.red() < 110 && c.green() < 110; }

// The contrast ratio of two colours as the web's accessibility guidelines define it: 1 to 21; 3 is
// their least for graphics and large text.
double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto linear = [](int value) {
      const double v = value / 255.0;
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The largest contrast of a pixel of `area` in `image` against `against`.
double BestContrast(const QImage& image, const QRect& area, const QColor& against) {
  double best = 1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, Contrast(image.pixelColor(x, y), against));
  return best;
}

struct Case {
  const char* name;
  ProductType product;
  BrandType brand;
  bool darkPalette;     // the system's appearance
  bool hasDarkMode;     // the system has one (macOS 10.14 and later)
  bool dark;            // what the views must show
  const char* product_name;
};

const Case Cases[] = {
    {"cloud-neutral-light", ProductType::CLOUD, BrandType::NEUTRAL, false, true, false, "Vexlo Protect"},
    {"cloud-neutral-dark", ProductType::CLOUD, BrandType::NEUTRAL, true, true, true, "Vexlo Protect"},
    {"cloud-neutral-10.13", ProductType::CLOUD, BrandType::NEUTRAL, true, false, false, "Vexlo Protect"},
    {"onprem-orvelin-light", ProductType::ONPREM, BrandType::ORVELIN, false, true, true, "Orvelin Vexlo Protect"},
    {"pendrow-neutral-light", ProductType::PENDROW, BrandType::NEUTRAL, false, true, false, "Orvelin Vexlo Protect Pendrow"},
    {"pendrow-orvelin-dark", ProductType::PENDROW, BrandType::ORVELIN, true, true, true, "Orvelin Vexlo Protect Pendrow"},
};

class InstallerWindow : public testing::Test {
 protected:
  void SetUp() override { TestSupport::UiApplication(); }
  void TearDown() override { TestSupport::UseDarkPalette(false); }

  std::unique_ptr<Onramp::AppDelegate> Make(ProductType product, BrandType brand, bool darkPalette, bool hasDarkMode) {
    TestSupport::UseDarkPalette(darkPalette);
    Onramp::DistributionParams params;
    params.product = product;
    params.brand = brand;
    auto delegate = std::make_unique<Onramp::AppDelegate>(
        Onramp::AppDelegate::Environment{params, [hasDarkMode] { return hasDarkMode; }});
    EXPECT_TRUE(delegate->LoadInterfaceFiles());
    delegate->Resources = Onramp::Detail::CreateResourcesRepo(params);
    return delegate;
  }
  std::unique_ptr<Onramp::AppDelegate> Make(const Case& c) { return Make(c.product, c.brand, c.darkPalette, c.hasDarkMode); }

  static void Screenshots(Onramp::AppDelegate& d, const std::string& prefix) {
    d.window->show();
    for (QWidget* view : std::initializer_list<QWidget*>{d.preparingView, d.installView, d.eulaView, d.progressView,
                                                        d.failureView, d.successView}) {
      ASSERT_TRUE(Platform::UI::SetContentView(d.window, view));
      TestSupport::SaveScreenshot(d.window, prefix + "-" + Str(view->objectName()));
    }
    for (QWidget* window : std::initializer_list<QWidget*>{d.confirmationWindow, d.aboutPanelWindow, d.helpPanelWindow})
      TestSupport::SaveScreenshot(window, prefix + "-" + Str(window->objectName()));
  }
};

TEST_F(InstallerWindow, EveryOutletIsConnected) {
  const auto d = Make(ProductType::CLOUD, BrandType::NEUTRAL, false, true);
  const std::vector<QObject*> outlets = {
      d->window, d->preparingView, d->preparingProgressIndicator, d->preparingText, d->installView,
      d->installIconImage, d->installWelcomeText, d->installLogoTextImage, d->installButton,
      d->installReleaseNotesText, d->eulaView, d->eulaLogoTextImage, d->eulaProductNameText, d->eulaScrollText,
      d->eulaScrollTextView, d->eulaCustomerExperienceCheckBox, d->eulaCustomerExperienceInfoText,
      d->eulaAcceptTermsCheckBox, d->eulaAcceptInfoText, d->eulaAcceptPrivacyTextClick, d->eulaCancelButton,
      d->eulaNextButton, d->progressView, d->progressIconImage, d->progressWelcomeText, d->progressLogoTextImage,
      d->progressProgressIndicator, d->progressCurrentStatusText, d->progressCancelButton,
      d->progressReleaseNotesTextClick, d->confirmationWindow, d->confirmationWindowText,
      d->confirmationWindowNoButton, d->confirmationWindowYesButton, d->failureView, d->failureImage,
      d->failureInfoText, d->failureShowLogTextClick, d->failureRetryButton, d->failureCloseButton,
      d->failureReleaseNotesTextClick, d->successView, d->successImage, d->successInfoText, d->successAppearInfoText,
      d->successCloseButton, d->successReleaseNotesTextClick, d->aboutPanelWindow, d->aboutPanelIconImage,
      d->aboutPanelTitleText, d->aboutPanelInfoText, d->helpPanelWindow, d->helpPanelIconImage,
      d->helpPanelTitleText, d->helpPanelMessageText, d->helpPanelOkButton};
  for (std::size_t i = 0; i < outlets.size(); ++i) EXPECT_NE(outlets[i], nullptr) << i;
  // The views are the pages of the window's content.
  EXPECT_TRUE(Platform::UI::SetContentView(d->window, d->successView));
  EXPECT_EQ(Platform::UI::ContentView(d->window), d->successView.data());
}

TEST_F(InstallerWindow, ViewsPerProductBrandAndAppearance) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.name);
    const auto d = Make(c);
    EXPECT_EQ(d->IsAppearanceDark(), c.dark);
    d->InitViews();
    const std::string name = c.product_name;
    const bool pendrow = c.product == ProductType::PENDROW;
    const QColor white(255, 255, 255), blue(0, 0, 255), black(0, 0, 0);

    // Window, menus, panels.
    EXPECT_EQ(Str(d->window->windowTitle()), name + " Installer");
    auto* bar = qobject_cast<QMenuBar*>(d->window->menuWidget());
    ASSERT_TRUE(bar);
    QMenu* application = bar->actions()[0]->menu();
    EXPECT_EQ(Str(application->title()), name + " Installer");
    EXPECT_EQ(Str(application->actions()[0]->text()), "About " + name + " Installer");
    EXPECT_EQ(Str(application->actions()[6]->text()), "Hide " + name + " Installer");
    EXPECT_EQ(Str(application->actions()[10]->text()), "Proxy settings");
    EXPECT_EQ(Str(application->actions()[12]->text()), "Quit " + name + " Installer");
    EXPECT_EQ(Str(bar->actions()[6]->menu()->actions()[0]->text()), name + " Installer Help");
    EXPECT_EQ(Str(d->aboutPanelTitleText->text()), name + " Installer");
    EXPECT_EQ(Str(d->aboutPanelInfoText->text()), "Version 26.10.43461");
    EXPECT_EQ(Str(d->helpPanelTitleText->text()), "Help");
    EXPECT_EQ(Str(d->helpPanelMessageText->text()), "Help is not available for " + name + ".");
    EXPECT_EQ(Str(d->helpPanelOkButton->text()), "OK");
    EXPECT_TRUE(Platform::UI::IsMovableByWindowBackground(d->helpPanelWindow));

    // Backgrounds: the ORVELIN picture less 5 percent on every side; none for the neutral brand.
    for (Platform::UI::View* view : {d->preparingView.data(), d->installView.data(), d->eulaView.data(),
                                     d->progressView.data(), d->failureView.data(), d->successView.data()}) {
      if (c.brand == BrandType::ORVELIN) {
        EXPECT_EQ(view->BackgroundImage(), d->Resources->GetImage(Onramp::ImageID::Background));
        EXPECT_EQ(view->BackgroundContentsRect(), QRectF(0.05, 0.05, 0.9, 0.9));
      } else {
        EXPECT_FALSE(view->BackgroundImage());
      }
    }

    // The ten texts are white when dark and keep their own colour when light.
    for (QLabel* field : {d->preparingText.data(), d->installWelcomeText.data(), d->eulaProductNameText.data(),
                          d->eulaCustomerExperienceInfoText.data(), d->eulaAcceptInfoText.data(),
                          d->progressWelcomeText.data(), d->progressCurrentStatusText.data(), d->failureInfoText.data(),
                          d->successInfoText.data(), d->successAppearInfoText.data()}) {
      if (c.dark)
        EXPECT_EQ(Platform::UI::TextColor(field), white) << Str(field->objectName());
      else
        EXPECT_FALSE(Platform::UI::TextColor(field)) << Str(field->objectName());
    }

    // Links: the release notes in four views, the installation log on the failure view.
    const std::string linkColor = (c.dark ? white : blue).name().toStdString();
    for (QLabel* link : {static_cast<QLabel*>(d->installReleaseNotesText), static_cast<QLabel*>(d->progressReleaseNotesTextClick),
                         static_cast<QLabel*>(d->failureReleaseNotesTextClick),
                         static_cast<QLabel*>(d->successReleaseNotesTextClick)}) {
      Qt::Alignment alignment;
      EXPECT_EQ(ShownRuns(link, &alignment),
                (std::vector<ShownRun>{{"Release notes (Ver. 26.10.43461)", linkColor, true}}))
          << Str(link->objectName());
      EXPECT_EQ(alignment, Qt::AlignHCenter);
    }
    EXPECT_EQ(ShownRuns(d->failureShowLogTextClick),
              (std::vector<ShownRun>{{"View the installation log", (c.dark ? white : black).name().toStdString(), true}}));

    // Preparing view.
    EXPECT_EQ(d->preparingProgressIndicator->size(), QSize(48, 48));
    EXPECT_TRUE(d->preparingProgressIndicator->IsAnimating());
    EXPECT_EQ(d->preparingProgressIndicator->GetAppearance(),
              c.dark ? Platform::UI::Appearance::VibrantLight : Platform::UI::Appearance::VibrantDark);
    EXPECT_EQ(Str(d->preparingText->text()), "Preparing...");

    // Install and progress views.
    const std::string welcome = pendrow ? "Vexlo Protect Pendrow" : "Welcome to Setup for " + name + " Agent for Mac";
    const QRawFont light(QString::fromStdString(Platform::MainBundleResourcePath("Orvelin_Vexlo-Light.ttf")), 12);
    for (QLabel* headline : {d->installWelcomeText.data(), d->progressWelcomeText.data()}) {
      EXPECT_EQ(Str(headline->text()), welcome);
      EXPECT_EQ(QFontInfo(headline->font()).styleName(), light.styleName());
      EXPECT_EQ(headline->font().pointSize(), 24);
    }
    EXPECT_EQ(d->installIconImage->Image(), d->Resources->GetImage(Onramp::ImageID::AppIcon));
    EXPECT_EQ(d->progressIconImage->Image(), d->Resources->GetImage(Onramp::ImageID::AppIcon));
    EXPECT_EQ(d->installLogoTextImage->Image(), d->Resources->GetImage(Onramp::ImageID::ProductLogo));
    EXPECT_EQ(d->progressLogoTextImage->Image(), d->Resources->GetImage(Onramp::ImageID::ProductLogo));
    EXPECT_EQ(d->eulaLogoTextImage->Image(), d->Resources->GetImage(Onramp::ImageID::ProductLogo));
    EXPECT_EQ(d->aboutPanelIconImage->Image(), d->Resources->GetImage(Onramp::ImageID::AppIcon));
    EXPECT_EQ(d->helpPanelIconImage->Image(), d->Resources->GetImage(Onramp::ImageID::AppIcon));
    EXPECT_TRUE(d->installIconImage->Image());
    EXPECT_EQ(Str(d->installButton->text()), "Install");
    EXPECT_EQ(Str(d->progressCancelButton->text()), "Cancel");
    EXPECT_EQ(d->EnrollmentTokenInfoText, nullptr);  // no token: no hint

    // Agreement view.
    EXPECT_EQ(Str(d->eulaProductNameText->text()), "Vexlo Protect for Mac");
    EXPECT_EQ(d->eulaProductNameText->font().pointSize(), 24);
    EXPECT_EQ(Str(d->eulaCustomerExperienceInfoText->text()), "I want to participate in Orvelin Customer Experience Program.");
    EXPECT_EQ(ShownRuns(d->eulaAcceptInfoText),
              (std::vector<ShownRun>{{"I accept the terms of this license agreement and the ", "-", false},
                                     {"privacy statement", linkColor, true}}));
    EXPECT_EQ(Str(d->eulaAcceptPrivacyTextClick->text()), " ");
    EXPECT_TRUE(d->eulaAcceptPrivacyTextClick->isFlat());
    EXPECT_EQ(Str(d->eulaCancelButton->text()), "Cancel");
    EXPECT_EQ(Str(d->eulaNextButton->text()), "Next");
    EXPECT_TRUE(d->eulaScrollText->toPlainText().startsWith(QStringLiteral("PLACEHOLDER END-USER LICENSE AGREEMENT")));
    for (QTextBlock block = d->eulaScrollText->document()->begin(); block.isValid(); block = block.next())
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        EXPECT_EQ(it.fragment().charFormat().fontFamilies().toStringList().value(0), Platform::UI::SystemFont(12).family());
        EXPECT_EQ(it.fragment().charFormat().fontPointSize(), 12);
      }

    // Confirmation window.
    EXPECT_EQ(Str(d->confirmationWindow->windowTitle()), "Confirmation required");
    EXPECT_EQ(Str(d->confirmationWindowText->text()), "Are you sure that you want to cancel the installation?");
    EXPECT_EQ(Str(d->confirmationWindowNoButton->text()), "No");
    EXPECT_EQ(Str(d->confirmationWindowYesButton->text()), "Yes");

    // Failure view.
    EXPECT_EQ(d->failureImage->Image(), d->Resources->GetImage(Onramp::ImageID::Failure));
    EXPECT_EQ(Str(d->failureInfoText->text()), "The installation has been cancelled by the user.");
    EXPECT_EQ(d->failureInfoText->font().pointSize(), 24);
    EXPECT_EQ(Str(d->failureRetryButton->text()), "Retry");
    EXPECT_EQ(Str(d->failureCloseButton->text()), "Close");

    // Success view.
    EXPECT_EQ(d->successImage->Image(), d->Resources->GetImage(Onramp::ImageID::Success));
    EXPECT_EQ(Str(d->successInfoText->text()), pendrow ? "Orvelin Vexlo Protect Pendrow was installed on your workload."
                                                       : name + " was installed on your workload.");
    EXPECT_EQ(d->successAppearInfoText->isHidden(), pendrow);
    if (!pendrow) {
      EXPECT_EQ(Str(d->successAppearInfoText->text()),
                "Your workload is being registered and will appear in the web console shortly.");
    }
    EXPECT_EQ(Str(d->successCloseButton->text()), pendrow ? "Open the application" : "Close");

    Screenshots(*d, std::string("installer-") + c.name);
  }
}

TEST_F(InstallerWindow, PrivacyButtonCoversTheLinkWordsOfTheLabel) {
  const auto d = Make(ProductType::ONPREM, BrandType::NEUTRAL, false, true);
  d->InitViews();
  d->window->show();
  ASSERT_TRUE(Platform::UI::SetContentView(d->window, d->eulaView));
  // The label as drawn: the blue pixels are the link's words and underline.
  const QRect label = d->eulaAcceptInfoText->geometry();
  const QImage view = d->eulaView->grab().toImage();
  const QRect link = TestSupport::PixelBounds(view.copy(label), IsBlue).translated(label.topLeft());
  ASSERT_FALSE(link.isEmpty());
  const QRect button = d->eulaAcceptPrivacyTextClick->geometry();
  EXPECT_TRUE(button.contains(link)) << "button " << button.x() << "," << button.y() << " " << button.width() << "x"
                                     << button.height() << " link " << link.x() << "," << link.y() << " "
                                     << link.width() << "x" << link.height();
  EXPECT_LE(button.width() - link.width(), 6);
  // It lies over the end of the label, where "privacy statement" stands, not over the rest.
  EXPECT_GT(button.x(), label.x() + label.width() / 2);
  EXPECT_TRUE(d->eulaAcceptPrivacyTextClick->isVisible());

  // A second set-up places it again at the same place.
  d->InitViews();
  EXPECT_EQ(d->eulaAcceptPrivacyTextClick->geometry(), button);
}

TEST_F(InstallerWindow, TenantHintStandsBelowTheWelcomeTextOnlyWithAToken) {
  const auto d = Make(ProductType::CLOUD, BrandType::ORVELIN, false, true);
  d->InitViews();
  EXPECT_EQ(d->EnrollmentTokenInfoText, nullptr);

  d->HasEnrollmentToken = true;
  d->TenantName = "Acme \xc3\x84G";
  d->TenantUUID = "7f1c2d9e-0000-4000-8000-00000000beef";
  d->InitViews();
  QPointer<QLabel> hint = d->EnrollmentTokenInfoText;
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->parentWidget(), d->installView.data());
  EXPECT_EQ(Str(hint->text()),
            "Click Install to begin. This device will be registered to your organization, Acme \xc3\x84G, "
            "7f1c2d9e-0000-4000-8000-00000000beef.");
  EXPECT_FALSE(hint->isHidden());
  EXPECT_TRUE(hint->font().bold());
  EXPECT_EQ(hint->font().pointSize(), 13);
  EXPECT_EQ(Platform::UI::TextColor(hint), QColor(255, 255, 255));  // the brand is dark
  const QRect welcome = d->installWelcomeText->geometry();
  EXPECT_EQ(hint->x(), welcome.x());
  EXPECT_EQ(hint->y(), welcome.y() + welcome.height() + 8);
  EXPECT_LE(hint->width(), 440);
  EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
  d->window->show();
  ASSERT_TRUE(Platform::UI::SetContentView(d->window, d->installView));
  TestSupport::SaveScreenshot(d->window, "installer-tenant-hint");

  d->InitViews();
  EXPECT_EQ(d->EnrollmentTokenInfoText, hint);  // the same field again
  d->HasEnrollmentToken = false;
  d->InitViews();
  EXPECT_EQ(d->EnrollmentTokenInfoText, hint);
  EXPECT_TRUE(hint->isHidden());
}

// A tenant name of 127 characters: the hint keeps its whole text, its width and its place below the
// welcome text, and the install view's logo, button and link lie clear of it, for every product, brand
// and appearance.
TEST_F(InstallerWindow, ALongTenantNameInTheHintStaysClearOfTheLogo) {
  const std::string name =
      "Consolidated Regional Health, Education and Social Services Cooperative of the Northern Provinces, "
      "Information Security Offices";
  ASSERT_EQ(name.size(), 127u);
  const std::string uuid = "7f1c2d9e-0000-4000-8000-00000000beef";
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.name);
    const auto d = Make(c);
    d->HasEnrollmentToken = true;
    d->TenantName = name;
    d->TenantUUID = uuid;
    d->InitViews();
    QLabel* hint = d->EnrollmentTokenInfoText;
    ASSERT_TRUE(hint);
    EXPECT_EQ(Str(hint->text()), "Click Install to begin. This device will be registered to your organization, " + name + ", " +
                                     uuid + ".");
    EXPECT_LE(hint->width(), 440);
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
    const QRect welcome = d->installWelcomeText->geometry();
    EXPECT_EQ(hint->pos(), QPoint(welcome.x(), welcome.y() + welcome.height() + 8));
    for (QWidget* other : std::initializer_list<QWidget*>{d->installLogoTextImage, d->installButton, d->installReleaseNotesText})
      EXPECT_FALSE(hint->geometry().intersects(other->geometry()))
          << Str(other->objectName()) << " at y " << other->y() << ", the hint ends at y " << hint->geometry().bottom();
    d->window->show();
    ASSERT_TRUE(Platform::UI::SetContentView(d->window, d->installView));
    TestSupport::SaveScreenshot(d->window, std::string("installer-tenant-hint-long-") + c.name);
  }
}

// The agreement's check boxes and the product logo read on their view in every appearance: the
// boxes' frames and marks, and the logo, stand out by a contrast of at least 3.
TEST_F(InstallerWindow, CheckBoxesAndLogoReadOnTheirViewInEveryAppearance) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.name);
    const auto d = Make(c);
    d->InitViews();
    d->window->show();

    ASSERT_TRUE(Platform::UI::SetContentView(d->window, d->installView));
    QImage view = d->installView->grab().toImage();
    const QRect logo = d->installLogoTextImage->geometry();
    const QColor behindLogo = view.pixelColor(logo.left() - 8, logo.center().y());
    EXPECT_GE(BestContrast(view, logo, behindLogo), 3.0) << "logo on " << Str(behindLogo.name());

    ASSERT_TRUE(Platform::UI::SetContentView(d->window, d->eulaView));
    for (QCheckBox* box : {d->eulaCustomerExperienceCheckBox.data(), d->eulaAcceptTermsCheckBox.data()}) {
      SCOPED_TRACE(Str(box->objectName()));
      QStyleOptionButton option;
      option.initFrom(box);
      const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)
                                  .translated(box->mapTo(d->eulaView, QPoint(0, 0)));
      ASSERT_GT(indicator.width(), 6);
      box->setChecked(false);
      view = d->eulaView->grab().toImage();
      const QColor behind = view.pixelColor(indicator.left() - 6, indicator.center().y());
      const QColor fill = view.pixelColor(indicator.center());
      // Its frame: the outermost ring of the indicator.
      double frame = 1;
      for (const QRect& edge : {QRect(indicator.topLeft(), QSize(indicator.width(), 1)),
                                QRect(indicator.left(), indicator.top(), 1, indicator.height())})
        frame = std::max(frame, BestContrast(view, edge, behind));
      if (c.dark) {
        EXPECT_GE(frame, 3.0) << "frame on " << Str(behind.name());
      }
      box->setChecked(true);
      view = d->eulaView->grab().toImage();
      EXPECT_GE(BestContrast(view, indicator.adjusted(2, 2, -2, -2), fill), 3.0) << "mark on " << Str(fill.name());
      EXPECT_EQ(Platform::UI::ControlAppearance(box),
                c.dark ? std::optional<Platform::UI::Appearance>(Platform::UI::Appearance::DarkAqua) : std::nullopt);
      if (c.dark) TestSupport::SaveScreenshot(d->window, std::string("installer-") + c.name + "-eula-checked");
    }
  }
}

TEST_F(InstallerWindow, SwitchingAppearanceRefillsTheViews) {
  const auto d = Make(ProductType::CLOUD, BrandType::NEUTRAL, false, true);
  d->InitViews();
  EXPECT_FALSE(Platform::UI::TextColor(d->installWelcomeText));
  EXPECT_EQ(ShownRuns(d->installReleaseNotesText)[0].color, "#0000ff");

  TestSupport::UseDarkPalette(true);
  EXPECT_TRUE(d->IsAppearanceDark());
  d->InitViews();
  EXPECT_EQ(Platform::UI::TextColor(d->installWelcomeText), QColor(255, 255, 255));
  EXPECT_EQ(ShownRuns(d->installReleaseNotesText)[0].color, "#ffffff");
  EXPECT_EQ(ShownRuns(d->failureShowLogTextClick)[0].color, "#ffffff");
  EXPECT_EQ(Platform::UI::ControlAppearance(d->eulaAcceptTermsCheckBox), Platform::UI::Appearance::DarkAqua);

  // Back to light: the texts take the interface file's colours again, not white on light; the check
  // boxes the palette's.
  TestSupport::UseDarkPalette(false);
  d->InitViews();
  EXPECT_FALSE(Platform::UI::ControlAppearance(d->eulaAcceptTermsCheckBox));
  EXPECT_EQ(d->eulaAcceptTermsCheckBox->palette().color(QPalette::Base), d->eulaView->palette().color(QPalette::Base));
  EXPECT_FALSE(Platform::UI::TextColor(d->installWelcomeText));
  EXPECT_NE(d->installWelcomeText->palette().color(QPalette::WindowText), QColor(255, 255, 255));
  EXPECT_EQ(ShownRuns(d->installReleaseNotesText)[0].color, "#0000ff");
}

TEST_F(InstallerWindow, CustomBrandNameAndLogoAppearEverywhere) {
  const auto d = Make(ProductType::CLOUD, BrandType::NEUTRAL, false, true);
  d->InitViews();
  QImage logo(60, 20, QImage::Format_ARGB32);
  logo.fill(QColor(0, 160, 90));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  logo.save(&buffer, "PNG");
  Onramp::CustomBrandingSettings custom;
  custom.productName = "Partner Shield";
  custom.logo = std::vector<std::uint8_t>(png.begin(), png.end());
  d->Resources->SetCustomBranding(custom);
  d->InitViews();
  EXPECT_EQ(Str(d->window->windowTitle()), "Partner Shield Installer");
  EXPECT_EQ(Str(d->installWelcomeText->text()), "Welcome to Setup for Partner Shield Agent for Mac");
  EXPECT_EQ(Str(d->successInfoText->text()), "Partner Shield was installed on your workload.");
  EXPECT_EQ(Str(d->aboutPanelTitleText->text()), "Partner Shield Installer");
  for (Platform::UI::ImageView* view : {d->installLogoTextImage.data(), d->progressLogoTextImage.data(), d->eulaLogoTextImage.data()}) {
    ASSERT_TRUE(view->Image());
    EXPECT_EQ(view->Image()->pixelColor(3, 3), QColor(0, 160, 90));
  }
  d->window->show();
  ASSERT_TRUE(Platform::UI::SetContentView(d->window, d->installView));
  TestSupport::SaveScreenshot(d->window, "installer-custom-brand");
}

TEST_F(InstallerWindow, LinksRunTheirHandlersAndNothingElse) {
  const auto d = Make(ProductType::CLOUD, BrandType::NEUTRAL, false, true);
  d->InitViews();
  std::vector<std::string> clicks;
  d->InitReleaseNotesLinksWithHandler([&] { clicks.push_back("release notes"); });
  d->failureShowLogTextClick->clickHandler = [&] { clicks.push_back("log"); };
  d->window->show();
  for (QWidget* view : std::initializer_list<QWidget*>{d->installView, d->progressView, d->failureView, d->successView}) {
    ASSERT_TRUE(Platform::UI::SetContentView(d->window, view));
    for (Onramp::ClickableTextField* field : view->findChildren<Onramp::ClickableTextField*>())
      QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, field->rect().center());
  }
  EXPECT_EQ(clicks,
            (std::vector<std::string>{"release notes", "release notes", "log", "release notes", "release notes"}));
  // No handler: a click does nothing, and never selects the text.
  Onramp::ClickableTextField bare;
  bare.setText(QStringLiteral("text"));
  bare.show();
  QTest::mouseClick(&bare, Qt::LeftButton);
  EXPECT_FALSE(bare.hasSelectedText());
}

TEST_F(InstallerWindow, PanelsShowOverTheWindowAndTheHelpPanelHides) {
  const auto d = Make(ProductType::CLOUD, BrandType::NEUTRAL, false, true);
  d->InitViews();
  d->window->show();
  auto* bar = qobject_cast<QMenuBar*>(d->window->menuWidget());
  testing::internal::CaptureStderr();
  bar->actions()[0]->menu()->actions()[0]->trigger();  // About
  EXPECT_TRUE(d->aboutPanelWindow->isVisible());
  bar->actions()[6]->menu()->actions()[0]->trigger();  // Help
  EXPECT_TRUE(d->helpPanelWindow->isVisible());
  const Platform::UI::Rect parent = Platform::UI::Frame(d->window);
  const Platform::UI::Rect help = Platform::UI::Frame(d->helpPanelWindow);
  EXPECT_EQ(help.origin.x, parent.origin.x + (parent.size.width - help.size.width) / 2);
  EXPECT_EQ(help.origin.y + help.size.height,
            parent.origin.y + Platform::UI::ContentRectForFrameRect(d->window, parent).size.height);
  d->helpPanelOkButton->click();
  EXPECT_FALSE(d->helpPanelWindow->isVisible());
  // Shown again, placed anew over the window where it now is.
  Platform::UI::SetFrameOrigin(d->window, {parent.origin.x + 40, parent.origin.y});
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Platform::UI::Frame(d->window).origin.x == parent.origin.x + 40; }));
  d->HelpPanelButtonPressed(nullptr);
  d->HelpPanelButtonPressed(nullptr);
  EXPECT_TRUE(d->helpPanelWindow->isVisible());
  EXPECT_EQ(Platform::UI::Frame(d->helpPanelWindow).origin.x, help.origin.x + 40);
  const std::string log = testing::internal::GetCapturedStderr();
  for (const char* line : {"Showing about panel window", "Showing help panel window",
                           "User pressed Close button, closing the help panel window"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
}

TEST(ChildWindow, CentredBelowTheParentsTitleBar) {
  // The parent's frame at (100, 200), 600 x 400, with a content height of 378; a child of 300 x 150.
  const Platform::UI::Point origin =
      Onramp::Detail::ChildWindowOrigin({{100, 200}, {600, 400}}, 378, {{0, 0}, {300, 150}});
  EXPECT_EQ(origin.x, 250);
  EXPECT_EQ(origin.y, 428);
  const Platform::UI::Point odd = Onramp::Detail::ChildWindowOrigin({{0, 0}, {301, 100}}, 100, {{5, 5}, {100, 120}});
  EXPECT_DOUBLE_EQ(odd.x, 100.5);
  EXPECT_EQ(odd.y, -20);
}

TEST(Appearance, DarkForTheMakersBrandOrADarkSystem) {
  using Platform::UI::Appearance;
  struct Case {
    BrandType brand;
    bool hasDarkMode;
    Appearance effective;
    bool dark;
  };
  const Case cases[] = {
      {BrandType::ORVELIN, false, Appearance::Aqua, true},      {BrandType::ORVELIN, true, Appearance::Aqua, true},
      {BrandType::NEUTRAL, false, Appearance::DarkAqua, false}, {BrandType::NEUTRAL, true, Appearance::DarkAqua, true},
      {BrandType::NEUTRAL, true, Appearance::Aqua, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Onramp::Detail::AppearanceIsDark(c.brand, c.hasDarkMode, c.effective), c.dark)
        << static_cast<int>(c.brand) << c.hasDarkMode << static_cast<int>(c.effective);
}

TEST(BackgroundImage, FivePercentIsCutOnEverySide) {
  TestSupport::UiApplication();
  // A red frame of 5 percent around a green middle: only green may show.
  QImage picture(200, 100, QImage::Format_RGB32);
  picture.fill(QColor(255, 0, 0));
  for (int y = 5; y < 95; ++y)
    for (int x = 10; x < 190; ++x) picture.setPixelColor(x, y, QColor(0, 255, 0));
  Platform::UI::View view;
  view.resize(300, 200);
  Onramp::SetViewBackgroundImage(&view, std::make_shared<const QImage>(picture));
  const QImage shown = view.grab().toImage();
  EXPECT_TRUE(TestSupport::PixelBounds(shown, [](QColor c) { return c.red() > 128; }).isEmpty());
  EXPECT_EQ(shown.pixelColor(0, 0), QColor(0, 255, 0));
  EXPECT_EQ(shown.pixelColor(299, 199), QColor(0, 255, 0));

  Platform::UI::View empty;
  Onramp::SetViewBackgroundImage(&empty, nullptr);
  EXPECT_FALSE(empty.BackgroundImage());
}

}  // namespace
