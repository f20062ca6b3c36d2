#ifndef CORE_COMMON_RESOURCES_MESSAGE_LOADER_H
#define CORE_COMMON_RESOURCES_MESSAGE_LOADER_H

// Loads the program's message file (`_MsgFileName`) in the language in force from the resource
// module and makes it the current table; without a usable file the built-in English table becomes
// current. Runs under the language lock (it is the message table's language subscriber).
void ReadMsgFromResource();

// The language subscriber of the message table: `ReadMsgFromResource`, and the first load is done.
void LoadTexts();

// The first-lookup step of a program with a resource module (its set-up installs it): subscribes
// `LoadTexts` to language changes, which loads the table of the language in force at once. The
// language lock held by the subscription makes concurrent first lookups wait for the load.
void LoadTextsOnFirstLookup();

#endif
