#include "platform/ui/pictures_and_fonts.h"

#include <QByteArray>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRawFont>

#include <map>
#include <utility>

#include "core/common/no_destructor.h"
#include "platform/bundle.h"

namespace Platform::UI {

namespace {

struct LoadedFont {
  FontFileResult result;
  QString family;
  QString style;
};

// Files read so far; main thread; lives as long as the process (the application keeps the fonts).
std::map<std::string, LoadedFont>& LoadedFonts() {
  static Common::NoDestructor<std::map<std::string, LoadedFont>> fonts;
  return *fonts;
}

LoadedFont LoadFontFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {FontFileResult::Unreadable, {}, {}};
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError || data.isEmpty()) return {FontFileResult::Unreadable, {}, {}};
  const int id = QFontDatabase::addApplicationFontFromData(data);
  if (id < 0) return {FontFileResult::NotAFont, {}, {}};
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) return {FontFileResult::NotAFont, {}, {}};
  // A family may have faces among the system's fonts too: the style name picks this file's face.
  const QRawFont raw(data, 12);
  return {FontFileResult::Loaded, families.front(), raw.isValid() ? raw.styleName() : QString()};
}

}  // namespace

std::shared_ptr<const QImage> ImageNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  std::string path = MainBundleResourcePath(name);
  if (path.empty() && name.find('.') == std::string::npos) path = MainBundleResourcePath(name + ".png");
  if (path.empty()) return nullptr;
  auto image = std::make_shared<QImage>(QString::fromStdString(path));
  if (image->isNull()) return nullptr;
  return image;
}

std::shared_ptr<const QImage> ImageFromData(const void* data, std::size_t size) {
  if (!data || size == 0) return nullptr;
  auto image = std::make_shared<QImage>();
  if (!image->loadFromData(static_cast<const uchar*>(data), static_cast<int>(std::min<std::size_t>(size, 0x7FFFFFFF))))
    return nullptr;
  return image;
}

std::shared_ptr<const QFont> FontFromFile(const std::string& path, int pointSize, FontFileResult* result) {
  // Fonts exist only for a GUI application.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (result) *result = FontFileResult::NotAFont;
    return nullptr;
  }
  auto found = LoadedFonts().find(path);
  // A file that could not be read may appear later; one that was no font stays none.
  if (found == LoadedFonts().end() || found->second.result == FontFileResult::Unreadable)
    found = LoadedFonts().insert_or_assign(path, LoadFontFile(path)).first;
  const LoadedFont& loaded = found->second;
  if (result) *result = loaded.result;
  if (loaded.result != FontFileResult::Loaded) return nullptr;
  auto font = std::make_shared<QFont>(loaded.family);
  if (!loaded.style.isEmpty()) font->setStyleName(loaded.style);
  font->setPointSize(pointSize > 0 ? pointSize : 1);
  return font;
}

QFont SystemFont(double pointSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSizeF(pointSize);
  return font;
}

QFont BoldSystemFont(double pointSize) {
  QFont font = SystemFont(pointSize);
  font.setBold(true);
  return font;
}

}  // namespace Platform::UI
