#ifndef PLATFORM_PROCESSOR_TRANSLATION_H
#define PLATFORM_PROCESSOR_TRANSLATION_H

namespace Platform {

// Whether this process runs translated for another processor: 1 translated, 0 native (also on
// systems that translate nothing), -1 when the system cannot tell.
//
// Linux: no translation exists; always 0.
int ProcessTranslated();

}  // namespace Platform

#endif
