#pragma once

class QScrollArea;

// Keeps a scroll area at least as wide as its content can get: the page scrolls up and
// down, never sideways, and the window's smallest width follows from what the content
// needs (controls that wrap need less).
namespace QVScrollWidth {
void followContent(QScrollArea *area);
}
