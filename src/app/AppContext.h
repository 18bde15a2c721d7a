#pragma once

#include "app/AppServices.h"

namespace orvane {

class Activity;
class LibraryBrowser;
class LibrarySession;
class Notice;
class Preferences;
class QuitGate;
class UserDefaults;

// What every feature is built from. All of it outlives the features and their jobs, so a feature keeps a copy.
// A feature that needs another feature takes it as a further constructor argument.
struct AppContext {
    const AppServices& services;
    const ExecutorPtr& executor;
    UserDefaults& defaults;
    Preferences& preferences;
    Notice& notice;
    Activity& activity;
    LibrarySession& session;
    LibraryBrowser& browser;
    QuitGate& quitGate;
};

} // namespace orvane
