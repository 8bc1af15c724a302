/*
 * Stores, reads and removes passwords in the desktop keyring through QtKeychain, under one fixed
 * service name, with each entry told apart by its key; UseDesktopKeyring points PasswordStore at
 * these calls. Each call builds a job, runs it to its end in a local event loop and then checks
 * the job's error. Writing and deleting throw std::runtime_error carrying the keyring's reason,
 * while reading gives no value on any failure.
 */
#include "KeyringPasswords.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <stdexcept>

#include <qt6keychain/keychain.h>

#include "DBInfo.h"

namespace {

const QString kService = QStringLiteral("vandrex");

// Runs a keyring job to its end.
void RunJob(QKeychain::Job& job) {
  // The job answers through the Qt event loop, and that loop needs the application object.
  if (!QCoreApplication::instance())
    throw std::runtime_error("The desktop keyring needs the application to be running");
  // The job is a local object of the caller, so it must not delete itself once it has finished.
  job.setAutoDelete(false);
  QEventLoop loop;
  // The signal is connected before start so that the loop ends when the job reports finished.
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
}

}  // namespace

void KeyringWrite(const std::string& key, const std::string& password) {
  QKeychain::WritePasswordJob job(kService);
  job.setInsecureFallback(false);
  job.setKey(QString::fromStdString(key));
  job.setTextData(QString::fromUtf8(password.data(), static_cast<qsizetype>(password.size())));
  RunJob(job);
  if (job.error() != QKeychain::NoError)
    throw std::runtime_error("The password could not be saved in the desktop keyring (" +
                             job.errorString().toStdString() + "); it is kept for this session only");
}

std::optional<std::string> KeyringRead(const std::string& key) {
  QKeychain::ReadPasswordJob job(kService);
  job.setInsecureFallback(false);
  job.setKey(QString::fromStdString(key));
  try {
    RunJob(job);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Any failure, including an entry that is not there, reads as no value.
  if (job.error() != QKeychain::NoError) return std::nullopt;
  return job.textData().toStdString();
}

void KeyringDelete(const std::string& key) {
  QKeychain::DeletePasswordJob job(kService);
  job.setInsecureFallback(false);
  job.setKey(QString::fromStdString(key));
  RunJob(job);
  // Removing an entry that does not exist counts as success, so clearing a password that was never
  // saved does not throw.
  if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
    throw std::runtime_error("The password could not be removed from the desktop keyring (" +
                             job.errorString().toStdString() + ")");
}

void UseDesktopKeyring() {
  PasswordStore.Save = [](const std::string& key, const std::string& password) {
    // An empty password removes the entry rather than storing an empty one.
    if (password.empty()) KeyringDelete(key);
    else KeyringWrite(key, password);
  };
  // A failed read loads as the empty string.
  PasswordStore.Load = [](const std::string& key) { return KeyringRead(key).value_or(std::string()); };
}
