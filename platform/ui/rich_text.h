#ifndef PLATFORM_UI_RICH_TEXT_H
#define PLATFORM_UI_RICH_TEXT_H

// Rich text documents (RTF) in a text view.
//
// Linux: Qt reads no RTF, so this reads the part of it that word processors write for formatted
// prose into a Qt text document: paragraphs and line breaks, tabs, bold, italic, underline,
// strike-through, font sizes, colours of the colour table, paragraph alignment, text in code page
// 1252 and Unicode escapes. Pictures, tables, fields' instructions and every destination it does
// not know are skipped. Main thread (or any thread, for a document that no widget shows).

#include <string>

class QTextDocument;

namespace Platform::UI {

// Replaces the document's content with the RTF text `data`. False, with the document unchanged,
// when `data` is not RTF (it does not start with "{\rtf"); damaged RTF after that start gives what
// can be read of it.
bool ReadRtf(const std::string& data, QTextDocument& document);

}  // namespace Platform::UI

#endif
