#pragma once

#include <QDir>
#include <QImage>
#include <QString>

namespace velmora::gallery {

// Lets Qt and the platform main queue run for the time given, so scenes settle before a grab.
void pump(int milliseconds);
// Writes the image as <name>.png into the folder and prints its path; false when it cannot.
bool writePNG(const QImage& image, const QDir& out, const QString& name);

} // namespace velmora::gallery
