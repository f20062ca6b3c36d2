#ifndef CORE_COMMON_RESOURCES_MESSAGE_LOADER_H
#define CORE_COMMON_RESOURCES_MESSAGE_LOADER_H

// Loads the program's message file (`_MsgFileName`) in the language in force from the resource
// module and makes it the current table; without a usable file the built-in English table becomes
// current. Runs under the language lock (it is the message table's language subscriber).
void ReadMsgFromResource();

// The language subscriber of the message table: `ReadMsgFromResource`, and the first load is done.
void LoadTexts();

#endif
