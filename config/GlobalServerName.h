#pragma once
// The process-wide server name: it names the shared port table, the buses, the single-instance
// lock and the device program copies.
//
// Threads: written only on the GUI thread, by the main form's server-file read
// (MainFormConfig::LoadServerConfig) and by the server object early in its construction. Every
// other thread reads it without a lock, which is sound because those writes happen only while
// no worker that uses the name exists (at start-up, after configuration edits with the server
// stopped, and before the server object makes its links); the workers are created afterwards
// on the GUI thread, and creating a thread orders the write before their reads.
#include <string>

extern std::string GlobalServerName;
