#pragma once
// A file-system item as the program sees it: one cleaned absolute path, never with a trailing "/".
#include <QString>
#include <QStringList>

class QUrl;

namespace platform {

class Item {
public:
    Item() = default;
    // Cleans the path and makes it absolute against baseDir (the current directory when empty).
    // "file://" URLs are accepted.
    static Item fromUserPath(const QString& path, const QString& baseDir = {});
    // The local file a URL names (a drop, a "file://" argument): none for another scheme or another host.
    // "file://localhost/x" is "/x", which QUrl::toLocalFile alone would make "//localhost/x".
    static Item fromUrl(const QUrl& url);
    explicit Item(const QString& absolutePath); // cleaned, trusted to be absolute

    bool isNull() const { return m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString name() const; // last component; "" for "/"
    Item parent() const; // none for "/"
    Item child(const QString& name) const;

    bool exists() const; // lstat succeeds: a dangling link exists
    bool isSymLink() const;
    bool isFile() const; // regular file, links followed
    bool isFolder() const; // directory, links followed
    bool isReadable() const; // regular file or folder (links followed) that access(R_OK) allows
    qint64 size() const; // -1 when unknown

    bool operator==(const Item& o) const { return m_path == o.m_path; }
    bool operator!=(const Item& o) const { return m_path != o.m_path; }

private:
    QString m_path;
};

using ItemList = QList<Item>;

} // namespace platform
