#ifndef PLATFORM_UI_PICTURES_AND_FONTS_H
#define PLATFORM_UI_PICTURES_AND_FONTS_H

// Pictures and fonts: a picture among the main bundle's resources by name, a picture from data, a
// font from a font file, and the system font.
//
// Linux: Qt images (read without a GUI application) and fonts (which need one).

#include <QFont>
#include <QImage>

#include <cstddef>
#include <memory>
#include <string>

namespace Platform::UI {

// The picture of the main bundle's resource `name` ("logo.png"; without an extension ".png" is
// tried); null when there is no such resource or it is no picture. Any thread.
std::shared_ptr<const QImage> ImageNamed(const std::string& name);

// The picture that `size` bytes at `data` hold (PNG, JPEG, GIF, BMP...); null when they are none.
// Any thread.
std::shared_ptr<const QImage> ImageFromData(const void* data, std::size_t size);

enum class FontFileResult {
  Loaded,
  Unreadable,  // the file cannot be read (or is empty)
  NotAFont,    // its data is no font this system reads, or there is no GUI application
};

// The font of the TrueType or OpenType file at `path` at `pointSize` points; null, with the reason
// in `result`, when there is none. Each file is read once per process. Main thread.
std::shared_ptr<const QFont> FontFromFile(const std::string& path, int pointSize, FontFileResult* result = nullptr);

// The system's font for controls, regular and bold, at `pointSize` points. Main thread.
QFont SystemFont(double pointSize);
QFont BoldSystemFont(double pointSize);

}  // namespace Platform::UI

#endif
