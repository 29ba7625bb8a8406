#pragma once
// The process-wide server name: it names the shared port table, the buses, the single-instance
// lock and the device program copies.
//
// Threads: written only by the server-file reader (MainFormConfig::LoadServerConfig) on the GUI
// thread. Every other thread reads it without a lock, which is sound because the reader runs
// only while no server object, device driver or worker that uses the name exists (at start-up
// and after configuration edits, with the server stopped); those are created afterwards on the
// GUI thread, and creating a thread orders the write before their reads.
#include <string>

extern std::string GlobalServerName;
