/*
 * Lets one copy of the program run per user and data folder, and lets a later copy bring the first
 * one forward. The lock file decides who runs; a local socket carries the request. When acquire
 * returns false, failed tells a lock file that could not be made from a copy already running, and
 * only in the latter case is there someone to ask. The holder answers from Qt signals, so its
 * event loop must be running.
 */
#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <unistd.h>

#include "qor/os/paths.h"

namespace qor::app {

// lock is set only once the file is really locked, so a non-null pointer doubles as the held
// state.
struct SingleInstance::Impl {
    std::string name, folder;
    std::unique_ptr<QLockFile> lock;
    std::unique_ptr<QLocalServer> server;
    std::function<void()> handler;
    bool failed = false;
    std::string error;
};

SingleInstance::SingleInstance(std::string name, std::string folder) : d(std::make_unique<Impl>()) {
    d->name = std::move(name);
    d->folder = std::move(folder);
}

SingleInstance::~SingleInstance() {
    release();
}

std::string SingleInstance::serverName() const {
    // Private to the user and to the data root, so separate installations and tests do not meet.
    const QByteArray key = QDir(QString::fromStdString(d->folder)).absolutePath().toUtf8() + '|' +
                           QByteArray::number(qulonglong(getuid()));
    // Both copies compute this name independently, so its ingredients must match in each. Sixteen
    // hex digits keep the socket name short.
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16);
    return d->name + "-" + hash.toStdString();
}

bool SingleInstance::acquire() {
    if (d->lock) return true;
    QDir().mkpath(QString::fromStdString(d->folder));
    qor::os::ReserveForProgram(d->folder + "/" + d->name + ".lock");
    auto lock = std::make_unique<QLockFile>(QString::fromStdString(d->folder + "/" + d->name + ".lock"));
    lock->setStaleLockTime(0); // a lock left by a crashed copy is detected by its process id
    d->failed = false;
    // A timeout of 0 means no waiting: a second copy learns at once that the lock is taken.
    if (!lock->tryLock(0)) {
        // Held by a running copy, or no lock file at all (a folder that cannot be written).
        d->failed = lock->error() != QLockFile::LockFailedError;
        if (d->failed)
            d->error =
                lock->error() == QLockFile::PermissionError
                    ? "the lock file " + d->folder + "/" + d->name + ".lock cannot be made: permission denied"
                    : "the lock file " + d->folder + "/" + d->name + ".lock cannot be made";
        return false;
    }
    d->lock = std::move(lock);
    d->server = std::make_unique<QLocalServer>();
    d->server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString n = QString::fromStdString(serverName());
    // A crashed copy can leave its socket file behind, which would make listen fail. Removing it
    // is right only after the lock is held, since before that the name could belong to a running
    // copy.
    QLocalServer::removeServer(n);
    d->server->listen(n);
    QObject::connect(d->server.get(), &QLocalServer::newConnection, d->server.get(), [this] {
        while (QLocalSocket* s = d->server->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
                const QByteArray msg = s->readAll();
                if (msg.startsWith("forward")) {
                    // The handler runs before the reply, so its duration counts against the asking
                    // copy's timeout. Without a handler the answer is still "ok".
                    if (d->handler) d->handler();
                    s->write("ok\n");
                    s->flush();
                }
                s->disconnectFromServer();
            });
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return true;
}

// The timeout applies to each of the three waits, so 500 ms can add up to about 1500 ms. False
// covers a missing server as well as a silent one.
bool SingleInstance::askRunningCopyToComeForward(int timeoutMs) {
    QLocalSocket s;
    s.connectToServer(QString::fromStdString(serverName()));
    if (!s.waitForConnected(timeoutMs)) return false;
    s.write("forward\n");
    if (!s.waitForBytesWritten(timeoutMs)) return false;
    if (!s.waitForReadyRead(timeoutMs)) return false;
    return s.readAll().startsWith("ok");
}

// The handler is looked up at each request, so it may be set before or after acquire.
void SingleInstance::onComeForward(std::function<void()> handler) {
    d->handler = std::move(handler);
}

void SingleInstance::release() {
    // The server closes while the lock is still held, so a copy that gets the lock next finds the
    // socket name free.
    d->server.reset();
    if (d->lock) {
        d->lock->unlock();
        d->lock.reset();
    }
}

bool SingleInstance::failed() const {
    return d->failed;
}

std::string SingleInstance::error() const {
    return d->error;
}

bool SingleInstance::held() const {
    return d->lock != nullptr;
}

} // namespace qor::app
