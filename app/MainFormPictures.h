#pragma once
// The pictures of the main window, drawn at start: the tree's and lists' pictures by their
// fixed indexes, and the tray's (running, stopped).
#include <QIcon>

#include <vector>

// Index: 0 service, 1 device root, 2 device connected, 3 server running, 4 server stopped,
// 5 port range, 6 device not connected, 7 device warning, 8 server running in simulation,
// 9 device connected in simulator mode, 10 value changed.
std::vector<QIcon> MakeTreePictures();
// 0 running, 1 stopped.
std::vector<QIcon> MakeTrayPictures();
// The large run and stop pictures of the Server Status page.
QPixmap MakeRunPicture(bool running);
