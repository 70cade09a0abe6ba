/*
 * Runs Qt events and the platform main queue in turn for a given time, and saves images as PNG
 * files, naming each on stdout or, if it fails, stderr.
 */
#include "GallerySupport.h"

#include "platform/concurrency/RunLoop.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace velmora::gallery {

void pump(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    // Even zero milliseconds gives both queues one turn.
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        platform::RunLoop::drainMainQueue();
    } while (timer.elapsed() < milliseconds);
}

bool writePNG(const QImage& image, const QDir& out, const QString& name) {
    QString path = out.filePath(name + ".png");
    if (!image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace velmora::gallery
