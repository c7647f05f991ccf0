// The command's application object: a failure that leaves a background run
// reaches it.
#pragma once

#include "framework/application.h"

#include <QCoreApplication>

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace cli {

class Application : public QCoreApplication, public framework::ExceptionHandler
{
public:
    using QCoreApplication::QCoreApplication;
    void ShowException(const std::exception& error) override { m_runError = error.what(); }
    // The failure of the last background run, taken once.
    std::optional<std::string> TakeRunError() { return std::exchange(m_runError, std::nullopt); }

private:
    std::optional<std::string> m_runError;
};

} // namespace cli
