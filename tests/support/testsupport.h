#pragma once

// Helpers that tests of every layer share.

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes bytes to the file at path, replacing what it held. False when the
// file cannot be written whole.
inline bool WriteScratchFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// How many pixels two images differ in; -1 when their sizes differ. A
// template, so that tests without Qt Gui can include this header.
template<class Image>
int DifferingPixels(const Image &a, const Image &b)
{
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}
