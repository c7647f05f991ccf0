/*
 * Builds a Job from the design and the command line, then hands its settings to collectors.
 * ReadJob comes first and settles items, proxy and user; TakePassword then needs that user and the
 * design's password to decide whether to ask for another. Configure copies the result into a
 * collector, so it has to follow TakePassword when a proxy user is set. Bad input is raised as
 * UsageError with its source named, while empty markers only give warnings.
 */
#include "cli/job.h"

#include "cli/password.h"
#include "framework/design.h"
#include "framework/exceptions.h"
#include "inet/wininet.h"
#include "skimlet/skimlet.h"

#include <QFile>

#include <cstdlib>
#include <string_view>
#include <utility>

namespace cli {
namespace {

void ReadDesign(const QString& fileName, TSkimlet& collector)
{
    const std::string name = fileName.toStdString();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError{name + ": cannot read: " + file.errorString().toStdString()};
    // Errors from parsing and from setting properties both become a UsageError with the file's
    // name in front.
    try {
        framework::ReadComponent(framework::ParseDesign(file.readAll()), &collector);
    } catch (const Exception& error) {
        // An unnamed collector leaves the property paths starting with a dot.
        const std::string_view what = error.Message();
        throw UsageError{name + ": " + std::string(what.starts_with('.') ? what.substr(1) : what)};
    }
}

// Reads the internet layer's text for its latest failure, so it is called right after the call
// that failed, with no other internet call between.
std::string LastInternetFailure()
{
    DWORD error = 0;
    char text[256] = {};
    DWORD length = sizeof text;
    return InternetGetLastResponseInfoA(&error, text, &length) ? text : "not a proxy address";
}

} // namespace

void Job::Configure(TSkimlet& collector, const std::vector<ItemWords>& someItems) const
{
    for (const ItemWords& words : someItems) {
        TSkimletItem* item = collector.Data()->Add();
        item->SetURL(words.url);
        item->SetScanFirst(words.first);
        item->SetScanFrom(words.from);
        item->SetScanTo(words.to);
    }
    collector.SetProxy(proxy);
    collector.SetProxyUserID(user);
    collector.SetProxyPassword(password);
    // The setup keeps its own copy of transfer and does not need the Job later. Only the pointer
    // to the validators is copied, so that table must outlive the sessions.
    collector.SetSessionSetup([settings = transfer](HINTERNET session) {
        const DWORD on = settings.compressed ? 1 : 0;
        InternetSetOptionA(session, INTERNET_OPTION_HTTP_DECODING, &on, sizeof on);
        InternetSetOptionA(session, INTERNET_OPTION_MAX_BODY, &settings.maxPageSize,
                           sizeof settings.maxPageSize);
        // Without a file the option is not set at all, which leaves the default certificates in
        // use.
        if (!settings.caFile.empty())
            InternetSetOptionA(session, INTERNET_OPTION_CA_FILE, settings.caFile.data(),
                               static_cast<DWORD>(settings.caFile.size()));
        // The option's value is the pointer itself, hence its address and size here; it is null
        // when the run has no validators.
        InternetSetOptionA(session, INTERNET_OPTION_VALIDATORS, &settings.validators,
                           sizeof settings.validators);
    });
}

void Job::TakePassword()
{
    // A password stored in the design serves unless the environment gives one.
    if (user.empty() || (!password.empty() && !std::getenv(kPasswordVariable)))
        return;
    const auto given = ReadPassword(user);
    // No password could be had, so the run stops here, before any collector is configured.
    if (!given)
        throw UsageError{std::string("a proxy user needs a password: set ") + kPasswordVariable +
                         " or run on a terminal"};
    password = *given;
}

Job ReadJob(const Options& options)
{
    // Only holds what the design says while the Job is filled. Without a design it stays as
    // constructed and adds no items of its own beyond those it starts with.
    TSkimlet design(nullptr);
    if (options.design)
        ReadDesign(*options.design, design);
    Job job;
    for (std::int32_t i = 0; i < design.Data()->Count(); ++i) {
        const TSkimletItem* item = design.Data()->Items(i);
        job.items.push_back({item->URL(), item->ScanFirst(), item->ScanFrom(), item->ScanTo()});
    }
    // Command line items come after the design's, and positions count through both: behind two
    // design items the first of them is number 2.
    job.items.insert(job.items.end(), options.items.begin(), options.items.end());

    job.proxy = options.proxy.value_or(design.Proxy());
    // Caught here: a proxy the internet layer refuses fails the whole run
    // without a word, which would read as pages without values.
    if (!job.proxy.empty() && !InternetCheckProxyA(job.proxy.c_str())) {
        // Without --proxy a non-empty proxy is taken to come from the design, so options.design is
        // read without a test.
        const std::string where =
            options.proxy ? "--proxy" : options.design->toStdString() + ": Proxy";
        throw UsageError{where + " \"" + job.proxy + "\": " + LastInternetFailure()};
    }

    job.user = options.user.value_or(design.ProxyUserID());
    job.password = design.ProxyPassword();
    // The validators and the page reader are not set here and stay null.
    job.transfer.compressed = options.compressed;
    job.transfer.maxPageSize = options.maxPageSize;
    job.transfer.caFile = options.caFile.value_or("");
    return job;
}

std::vector<std::string> EmptyMarkerWarnings(const Options& options, const Job& job)
{
    const std::string where =
        options.design ? options.design->toStdString() + ": item " : "--item ";
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < job.items.size(); ++i) {
        const ItemWords& words = job.items[i];
        // Each marker is tested by itself, so one item can give up to three lines, such as "--item
        // 0: ScanFrom is empty: an empty marker is never found".
        for (const auto& [name, marker] :
             {std::pair{"ScanFirst", &words.first}, std::pair{"ScanFrom", &words.from},
              std::pair{"ScanTo", &words.to}})
            if (marker->empty())
                warnings.push_back(where + std::to_string(i) + ": " + name +
                                   " is empty: an empty marker is never found");
    }
    return warnings;
}

} // namespace cli
