/*
 * Holds one signed-in account and ties together its kept copy in the secret store, the server's
 * answers and the AccountSync line that carries session and rules changes. A sign-in with Apple or
 * Google ends in signIn, which opens the account or adds a provider to the one already there; the
 * account is then kept and its line started. Store reads and server requests answer through
 * callbacks, so an answer may meet a different account than the one it was asked for:
 * accountChanges_, keptKnown_, keptHere_ and keepWaiting_ tell those cases apart. Signing out
 * moves the account to a second record, "leaving", which stays until the server confirms and is
 * sent again by startLine.
 */
#include "sync/account_center.h"

#include "platform/bundle.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/secret_store.h"
#include "platform/workspace.h"
#include "sync/account_keychain.h"
#include "sync/google_sign_in.h"

#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fstream>
#include <unistd.h>

namespace morvane {

namespace {

// Two providers are told apart: whatever is not "google" reads as "Apple", an empty or unknown
// word included.
std::string accountProviderWord(const std::string& provider) { return provider == "google" ? "Google" : "Apple"; }

constexpr const char* googleDidNotGoThrough = "Sign in with Google didn't go through. Try again.";
constexpr const char* appleDidNotGoThrough = "Sign in with Apple didn't go through. Try again.";

// The query items of an address, names and values percent-decoded ("+" read as a space).
std::map<std::string, std::string> accountQueryItems(const std::string& url) {
    // The first value of a repeated name wins, a name without "=" gets an empty value, and an item
    // with an empty name is dropped. From "x:/cb?state=a+b&code=%41&code=z#end" come state "a b"
    // and code "A"; the fragment is cut off first so that it does not run into the last value.
    std::map<std::string, std::string> items;
    auto query = url.find('?');
    if (query == std::string::npos) return items;
    auto end = url.find('#', query);
    std::string text = url.substr(query + 1, end == std::string::npos ? std::string::npos : end - query - 1);
    auto decode = [](std::string_view piece) {
        std::string out;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            // An escape needs both hex digits inside the piece, so std::stoi is given two valid
            // digits and cannot throw. A cut or malformed one such as "%4" or "%zz" is copied as
            // it stands.
            if (piece[i] == '%' && i + 2 < piece.size() && std::isxdigit(static_cast<unsigned char>(piece[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(piece[i + 2]))) {
                out += static_cast<char>(std::stoi(std::string(piece.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += piece[i] == '+' ? ' ' : piece[i];
            }
        }
        return out;
    };
    std::size_t start = 0;
    // "<=" lets a trailing "&" yield one last empty piece: for "a=1&" start becomes 4, the size of
    // the text, the empty name is skipped and the loop breaks for want of another "&".
    while (start <= text.size()) {
        auto amp = text.find('&', start);
        std::string_view pair(text.data() + start, (amp == std::string::npos ? text.size() : amp) - start);
        auto eq = pair.find('=');
        auto name = decode(pair.substr(0, eq));
        if (!name.empty() && !items.count(name))
            items[name] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return items;
}

// Forgets the record of a sign-out once the server confirmed it, if it still holds that token: a later
// sign-out may have replaced it meanwhile.
void accountForgetLeaving(QueuedSecretStore& secrets, const std::string& token) {
    // The removal is a read followed by a save, so it runs in the read's callback; the token is
    // compared there, against what the record holds by then and not what it held when the request
    // was sent.
    AccountKeychain::read(AccountKeychain::leaving, secrets,
                          [&secrets, token](std::optional<SyncAccount> still, const SecretResult&) {
        if (still && still->token == token) AccountKeychain::save(std::nullopt, AccountKeychain::leaving, secrets);
    });
}

constexpr const char* lastChangeLostText =
    "Your last sign-in or sign-out before Morvane quit couldn't be kept in time: check that this is the account "
    "you want.";

constexpr const char* accountUnreachable =
    "The server can't be reached right now. Check your connection and try again.";

}  // namespace

// Returns null when the bundle names no usable server, so the caller must expect to have no center
// at all.
std::unique_ptr<AccountCenter> AccountCenter::make(Config config) {
    auto host = Bundle::main().info("VXSyncServer");
    if (!host || host->empty() || host->find_first_of(" /?#@") != std::string::npos) return nullptr;
    // std::move only casts here: config is emptied inside make_unique, after config.http has been
    // read for the server, so both arguments may use it.
    return std::make_unique<AccountCenter>(SyncServer("https://" + *host, config.http), std::move(config));
}

AccountCenter::AccountCenter(SyncServer server, Config config)
    : server_(std::move(server)),
      config_(std::move(config)),
      log_(Bundle::main().identifier().value_or("com.morvane"), "AccountCenter") {
    // A client given in the config goes before the bundle's. An empty one is turned into none,
    // because googleScheme and googleFinish take the presence of a value as the sign that Google
    // can be used.
    if (!config_.googleClient) config_.googleClient = Bundle::main().info("VXGoogleClientID");
    if (config_.googleClient && config_.googleClient->empty()) config_.googleClient.reset();
    // A read that failed (a locked keyring, one that did not answer in time) is made again once the store
    // says the keyring opened, and at each look of the hub.
    readable_ = secrets().whenReadable(lifetime_.guard([this] { secretsReadable(); }));
    readAccount();
}

QueuedSecretStore& AccountCenter::secrets() const { return config_.secrets ? *config_.secrets : QueuedSecretStore::shared(); }

// The kept account comes through the secret store's queue: nothing waits for a keyring meanwhile.
void AccountCenter::readAccount() {
    // One read at a time: callers may ask freely, and a request made during a read is served by
    // that read's answer. The count of account changes is captured with the question so that
    // keptRead can tell whether a sign-in or sign-out came in between.
    if (readingAccount_) return;
    readingAccount_ = true;
    AccountKeychain::read(AccountKeychain::signedIn, secrets(),
                          lifetime_.guard([this, changes = accountChanges_](std::optional<SyncAccount> kept,
                                                                            const SecretResult& answer) {
        keptRead(std::move(kept), answer, changes);
    }));
}

namespace {
// Builds the notice and also recognises it: keptRead compares the shown notice with this text
// before clearing it, so both uses must go through the same function or the notice would stay
// after a successful read.
std::string readFailureText(const std::string& why) { return "Your sign-in couldn't be read: " + why + "."; }
}  // namespace

// Settles what the store keeps against what happened during the read. Without an account the kept
// one is adopted; with one, the kept sign-in gives way to it; after a failed read nothing is
// decided and a waiting save goes on waiting. The two flags are updated first because keep, called
// further down, would otherwise ask for another read instead of saving.
void AccountCenter::keptRead(std::optional<SyncAccount> kept, const SecretResult& answer, std::uint64_t changes) {
    readingAccount_ = false;
    const bool failed = answer.status == SecretResult::Status::failed;
    const auto earlierFailure = std::exchange(readFailure_, failed ? std::optional(answer.message) : std::nullopt);
    if (!failed) {
        keptKnown_ = true;
        // The read that failed before is said no more.
        if (earlierFailure && notice.get() == readFailureText(*earlierFailure)) change(notice, std::optional<std::string>());
    }
    if (!account.get()) {
        // A sign-out meanwhile is newer than what was kept.
        if (changes == accountChanges_) {
            keptHere_ = kept.has_value();
            adoptKept(std::move(kept), answer);
        }
    } else if (!failed) {
        // Signed in while what the store kept was unknown: a sign-in kept before, of another token, is ended on
        // the server like a sign-out still to be sent, before this one takes its place.
        const SyncAccount& now = *account.get();
        if (kept && kept->token != now.token) signOutSuperseded(*kept);
        if (kept && kept->token == now.token) keptHere_ = true;
        endSuperseded(answer);
        // The flag is cleared before keep runs, so one waiting save leads to one save, now that
        // keptKnown_ is true.
        if (std::exchange(keepWaiting_, false)) keep();
    } else if (keepWaiting_) {
        change(keepProblem, std::optional<std::string>(
                                "This sign-in isn't kept yet: the one kept before it couldn't be read (" + answer.message +
                                "). It is kept once that one can be read; if Morvane quits first, this computer is "
                                "signed out."));
    }
    // A start that waited for this read goes ahead even without an account, since startLine also
    // sends a sign-out left over from an earlier run. The second case is an account found by a
    // later read, after an earlier one had failed: it still needs its line.
    if (std::exchange(startAfterRead_, false)) startLine();
    else if (started_ && account.get() && !line_) startLine();
}

void AccountCenter::secretsReadable() {
    // While the kept record is unknown it has to be read first; that read also carries out a
    // waiting save, which is why the second case leaves keepWaiting_ alone.
    if (!keptKnown_ && !readingAccount_) readAccount();
    else if (account.get() && !keptHere_ && !keepWaiting_) keep();  // a save the keyring refused, once more
}

// The signed-in account into the store, once what the store keeps is known.
void AccountCenter::keep() {
    // Saving before the earlier record is known would overwrite a sign-in whose token then could
    // not be ended on the server. So the save is put off, a read is asked for, and keptRead calls
    // back here once it succeeds.
    if (!account.get()) return;
    if (!keptKnown_) {
        keepWaiting_ = true;
        if (readFailure_)
            change(keepProblem, std::optional<std::string>(
                                    "This sign-in isn't kept yet: the one kept before it couldn't be read (" +
                                    *readFailure_ + "). It is kept once that one can be read; if Morvane quits first, "
                                    "this computer is signed out."));
        readAccount();
        return;
    }
    AccountKeychain::save(account.get(), AccountKeychain::signedIn, secrets(),
                          lifetime_.guard([this, token = account.get()->token](const SecretResult& kept) {
        // The answer is for the token that was saved. After a sign-out or another sign-in
        // meanwhile it says nothing about the present account, and keptHere_ and the messages are
        // left alone.
        if (!account.get() || account.get()->token != token) return;
        keptHere_ = kept.ok();
        if (!kept.ok()) {
            log_.error("the sign-in couldn't be kept in the secret store: it lasts until the app quits");
            change(keepProblem, std::optional<std::string>("This sign-in couldn't be kept (" + kept.message +
                                                            "). It lasts until Morvane quits, and this computer "
                                                            "is then signed out."));
            return;
        }
        change(keepProblem, std::optional<std::string>());
        change(accountInFile, kept.inFile);
    }));
}

// An account that is not in the store would be lost at quit while its token stayed valid on the
// server, so it is signed out there first. A kept account is left signed in for the next start.
void AccountCenter::willQuit(double wait) {
    if (!account.get() || keptHere_) return;
    log_.notice("a sign-in that was not kept is signed out before quitting");
    // Shared with the callback rather than held on the stack: an answer that comes after the wait
    // has ended still writes to memory that exists. The inner optional stays empty until then, and
    // no answer counts as not confirmed.
    auto confirmed = std::make_shared<std::optional<bool>>();
    server_.signOut(account.get()->token, [confirmed](bool ok) { *confirmed = ok; });
    RunLoop::main().runUntil([confirmed] { return confirmed->has_value(); }, wait);
    if (!confirmed->value_or(false)) log_.error("the sign-in that was not kept could not be signed out");
}

// Takes over what the store answered, an absent account included. A failed read and a lost last
// change each leave their own notice; the failure is tested first.
void AccountCenter::adoptKept(std::optional<SyncAccount> kept, const SecretResult& answer) {
    if (answer.status == SecretResult::Status::failed) {
        // Not the same as no account: the user hears why, and what is kept stays as it is.
        log_.error("the sign-in couldn't be read: " + answer.message);
        change(notice, std::optional<std::string>(readFailureText(answer.message)));
    } else if (answer.lastChangeLost) {
        log_.error("the last change of the sign-in was not kept before the app quit");
        change(notice, std::optional<std::string>(lastChangeLostText));
    }
    // This comes before the account: kept is moved from on the next line, and whoever hears of the
    // new account can already see where it is kept.
    change(accountInFile, kept && answer.inFile);
    change(account, std::move(kept));
    // Runs after the account is set, because endSuperseded compares the older record with the
    // account now in use.
    endSuperseded(answer);
}

// A record kept twice (in the file while no keyring answered, and in the keyring from before) gave way to
// the later one: the older sign-in is ended on the server like a sign-out still to be sent, so that its
// token is neither used again nor left valid.
void AccountCenter::endSuperseded(const SecretResult& answer) {
    if (!answer.superseded) return;
    auto json = parseJson(*answer.superseded);
    auto old = json ? SyncAccount::fromJson(*json) : std::nullopt;
    // An unreadable record gives nothing to sign out. One with the token in use is the same
    // sign-in kept twice, and ending it would sign this computer out.
    if (!old || (account.get() && account.get()->token == old->token)) return;
    signOutSuperseded(*old);
}

// Ends an older sign-in on the server without touching the present account. It is recorded as
// "leaving" when that place is free, so that a failed request is made again at a later start.
void AccountCenter::signOutSuperseded(const SyncAccount& superseded) {
    log_.notice("a sign-in kept before a later one was signed out");
    AccountKeychain::read(AccountKeychain::leaving, secrets(),
                          lifetime_.guard([this, old = superseded](std::optional<SyncAccount> pending, const SecretResult& r) {
        auto& store = secrets();
        // The record of a sign-out still to be sent holds one account: another one waiting there keeps its
        // place, and this one is asked for once.
        bool kept = r.status == SecretResult::Status::missing || (pending && pending->token == old.token);
        if (kept) AccountKeychain::save(old, AccountKeychain::leaving, store);
        // The callback holds the store and the token but not this object, so the record can still
        // be cleared after the center is gone; the store has to outlive the request.
        server_.signOut(old.token, [&store, kept, token = old.token](bool confirmed) {
            if (confirmed && kept) accountForgetLeaving(store, token);
        });
    }));
}

AccountCenter::~AccountCenter() {
    if (line_) line_->stop();
}

// The name this computer goes by: the pretty host name if one is set, else the network host name,
// else "Linux", so the result is not empty.
std::string AccountCenter::machineName() {
    std::ifstream info("/etc/machine-info");
    std::string line;
    while (std::getline(info, line)) {
        if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
        // 16 is the length of "PRETTY_HOSTNAME=". One pair of matching quotes is then taken off,
        // so "Desk 2" in quotes gives Desk 2; the size test keeps a lone quote mark from being
        // read as a pair.
        std::string value = line.substr(16);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    // The buffer starts zeroed and gethostname is told of one byte less, so the text is terminated
    // even when a long name is cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0]) return host;
    return "Linux";
}

std::optional<AccountSync::Status> AccountCenter::status() const {
    if (line_) return line_->status.get();
    return std::nullopt;
}

std::string AccountCenter::displayName() const {
    const auto& a = account.get();
    if (!a) return "";
    // Apple's relay address is an alias the user may not recognise, so it is passed over like an
    // absent address and the provider is named instead.
    if (a->email && !a->email->empty() && !a->email->ends_with("@privaterelay.appleid.com")) return *a->email;
    return a->provider == "google" ? "Signed in with Google" : "Signed in with Apple";
}

// Joins the providers in the user's language, "Google and Apple" in English. None means the
// details have not been loaded or list no sign-in.
std::optional<std::string> AccountCenter::signInNames() const {
    const auto& d = details.get();
    if (!d || d->signIns.empty()) return std::nullopt;
    std::vector<icu::UnicodeString> names;
    for (auto& s : d->signIns) names.push_back(icu::UnicodeString::fromUTF8(accountProviderWord(s.provider)));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> format(icu::ListFormatter::createInstance(icu::Locale::getDefault(), status));
    icu::UnicodeString joined;
    // The formatter is used only when its creation succeeded; the test below covers both steps,
    // and any ICU failure falls back to joining with commas.
    if (U_SUCCESS(status)) format->format(names.data(), static_cast<int32_t>(names.size()), joined, status);
    std::string out;
    if (U_FAILURE(status)) {
        for (auto& s : d->signIns) out += (out.empty() ? "" : ", ") + accountProviderWord(s.provider);
        return out;
    }
    return joined.toUTF8String(out);
}

std::optional<std::string> AccountCenter::googleScheme() const {
    return config_.googleClient ? GoogleSignIn::scheme(*config_.googleClient) : std::nullopt;
}

bool AccountCenter::canAddGoogle() const {
    // Until the details are loaded nobody knows which providers the account has, so adding one is
    // not offered; canAddApple follows the same rule.
    if (!offersGoogle() || !details.get()) return false;
    for (auto& s : details.get()->signIns)
        if (s.provider == "google") return false;
    return true;
}

bool AccountCenter::canAddApple() const {
    if (!offersApple() || !details.get()) return false;
    for (auto& s : details.get()->signIns)
        if (s.provider == "apple") return false;
    return true;
}

// The request carries the fingerprint of a fresh nonce while the raw value stays here for finish
// to hand to the server with the token. Another call replaces it, so an answer must belong to the
// latest request.
AppleSignInProvider::Request AccountCenter::prepare() {
    appleNonce_ = SignInWord::make();
    return {{"email"}, SignInWord::fingerprint(*appleNonce_)};
}

void AccountCenter::continueWithApple() {
    if (!config_.apple) return;
    config_.apple->authorize(prepare(), lifetime_.guard([this](AppleSignInProvider::Outcome outcome) {
        finish(outcome);
    }));
}

// A cancelled sheet leaves no trace. The raw nonce stays until the next request replaces it.
void AccountCenter::finish(const AppleSignInProvider::Outcome& outcome) {
    using Kind = AppleSignInProvider::Outcome::Kind;
    if (outcome.kind == Kind::cancelled) return;
    if (outcome.kind == Kind::failed) {
        log_.error("Sign in with Apple: " + outcome.error);
        change(notice, std::optional<std::string>(appleDidNotGoThrough));
        return;
    }
    // Both halves are needed for signIn: the token from the answer and the nonce left by prepare.
    // An answer without a preceding prepare is treated as a failed sign-in.
    if (!outcome.identityToken || !appleNonce_) {
        change(notice, std::optional<std::string>(appleDidNotGoThrough));
        return;
    }
    signIn("apple", *outcome.identityToken, *appleNonce_, outcome.code);
}

// Prepares one attempt and returns the page to open with the scheme its answer comes back on. The
// page gets the state as it is, but only the challenge of the verifier and the fingerprint of the
// nonce; the raw values stay in google_ for googleFinish. A new start replaces the previous
// attempt, whose answer then fails the state comparison.
std::optional<std::pair<std::string, std::string>> AccountCenter::googleStart() {
    auto scheme = googleScheme();
    if (!scheme) return std::nullopt;
    GoogleAttempt attempt;
    attempt.verifier = SignInWord::make();
    attempt.state = SignInWord::make();
    attempt.nonce = SignInWord::make();
    attempt.redirect = *scheme + ":/oauthredirect";
    auto page = GoogleSignIn::page(*config_.googleClient, attempt.redirect, SignInWord::challenge(attempt.verifier),
                                   attempt.state, SignInWord::fingerprint(attempt.nonce));
    google_ = std::move(attempt);
    return std::pair{page, *scheme};
}

void AccountCenter::continueWithGoogle() {
    auto start = googleStart();
    if (!start) return;
    bool opened = config_.openURL ? config_.openURL(start->first) : Workspace::shared().openURL(start->first);
    if (!opened) {
        log_.error("Sign in with Google: the browser could not be opened");
        change(notice, std::optional<std::string>(googleDidNotGoThrough));
    }
}

bool AccountCenter::isGoogleRedirect(const std::string& url) const {
    // The colon belongs to the test: with scheme "abc", "abc:/oauthredirect" matches and
    // "abcd:/oauthredirect" does not.
    auto scheme = googleScheme();
    return scheme && url.starts_with(*scheme + ":");
}

void AccountCenter::googleFinish(const std::string& callbackURL) {
    if (!google_ || !config_.googleClient) return;
    // The attempt is taken out before the answer is examined, so it serves once: the same address
    // delivered again does nothing, and after a refusal the user has to start over.
    auto attempt = std::move(*google_);
    google_.reset();
    auto items = accountQueryItems(callbackURL);
    auto state = items.find("state");
    auto code = items.find("code");
    // The state ties the answer to the attempt begun here. Without a match, or without a code, no
    // token is asked for, and the provider's own error goes to the log if it sent one.
    if (state == items.end() || state->second != attempt.state || code == items.end() || code->second.empty()) {
        auto error = items.find("error");
        log_.error("Sign in with Google: " + (error != items.end() ? error->second : std::string("an answer to another attempt")));
        change(notice, std::optional<std::string>(googleDidNotGoThrough));
        return;
    }
    change(isBusy, true);
    // The raw verifier goes with the code, matching the challenge put in the page, and the
    // redirect must be the one used there.
    GoogleSignIn::identityToken(*config_.googleClient, code->second, attempt.verifier, attempt.redirect,
                                lifetime_.guard([this, nonce = attempt.nonce](std::optional<std::string> token) {
        change(isBusy, false);
        if (!token) {
            change(notice, std::optional<std::string>(googleDidNotGoThrough));
            return;
        }
        signIn("google", *token, nonce, std::nullopt);
    }), config_.http);
}

// With an account the line starts at once. Otherwise the wish is remembered and keptRead acts on
// it, whether a read was already under way or begins here.
void AccountCenter::start() {
    started_ = true;
    if (account.get()) return startLine();
    startAfterRead_ = true;
    readAccount();
}

void AccountCenter::startLine() {
    // Comes before the account test because a sign-out may be waiting when nobody is signed in.
    finishLeaving();
    if (!account.get() || line_) return;
    AccountSync::Hooks hooks;
    hooks.read = config_.read;
    hooks.receive = lifetime_.guard([this](const SyncDocument& document) {
        // A document counts as a first meeting until this account has once caught up on this
        // computer, which caughtUp records by its id. Another account's id, or no defaults to look
        // in, also gives true.
        bool firstMeeting = true;
        if (account.get() && config_.defaults)
            firstMeeting = config_.defaults->string(joinedKey) != account.get()->id;
        if (config_.receive) config_.receive(document, firstMeeting);
    });
    hooks.caughtUp = lifetime_.guard([this] {
        if (account.get() && config_.defaults) config_.defaults->set(joinedKey, account.get()->id);
    });
    hooks.signedOut = lifetime_.guard([this] {
        // Out of the line's own call: forgetting stops and drops the line.
        RunLoop::main().post(lifetime_.guard([this] { forget("This device was signed out of your account."); }));
    });
    objectWillChange().emit();
    line_ = std::make_unique<AccountSync>(server_, account.get()->token, std::move(hooks), config_.sockets);
    // Observed before the line starts, so that a status set during its start is passed on too.
    lineStatus_ = line_->status.onChange([this](const AccountSync::Status&) { objectWillChange().emit(); });
    line_->start();
}

void AccountCenter::changed(bool session, bool rules) {
    // Without a line the call has no effect; nothing is queued for a later one.
    if (line_) line_->changed(session, rules);
}

void AccountCenter::refresh(const std::string& reason) {
    // Each call, whatever its reason, retries a kept sign-in that could not be read. A "minute"
    // call stops there and leaves the line alone.
    if (!keptKnown_ && !readingAccount_) readAccount();
    if (reason == "minute") return;
    if (line_) line_->refresh();
}

void AccountCenter::finishLeaving() {
    AccountKeychain::read(AccountKeychain::leaving, secrets(),
                          lifetime_.guard([this](std::optional<SyncAccount> leaving, const SecretResult& answer) {
        endSuperseded(answer);
        if (!leaving) return;
        // The account in use carries the very token that was to be signed out. The record is
        // dropped, since sending it would end the present session.
        if (account.get() && account.get()->token == leaving->token) {
            AccountKeychain::save(std::nullopt, AccountKeychain::leaving, secrets());
            return;
        }
        // Unless the server confirms, the record stays and the next startLine asks again.
        server_.signOut(leaving->token, lifetime_.guard([this, token = leaving->token](bool confirmed) {
            if (confirmed) accountForgetLeaving(secrets(), token);
        }));
    }));
}

// Clears the account on this computer and says nothing to the server; signOut and deleteAccount
// see to that themselves. The message, or none, replaces the present notice.
void AccountCenter::forget(std::optional<std::string> message) {
    if (line_) {
        line_->stop();
        // The subscription is let go before the line that owns the observed status is destroyed.
        lineStatus_ = {};
        objectWillChange().emit();
        line_.reset();
    }
    // Makes a read still under way out of date, so that its answer does not bring the account
    // back.
    ++accountChanges_;
    change(account, std::optional<SyncAccount>());
    change(details, std::optional<SyncServer::Details>());
    change(notice, std::move(message));
    change(accountInFile, false);
    change(keepProblem, std::optional<std::string>());
    keptHere_ = keepWaiting_ = false;
    // A sign-in the store keeps and nobody read is not this one's to remove.
    if (keptKnown_) AccountKeychain::save(std::nullopt, AccountKeychain::signedIn, secrets());
    // Without this mark, signing in again, even to the same account, counts as a first meeting.
    if (config_.defaults) config_.defaults->remove(joinedKey);
}

void AccountCenter::signIn(const std::string& provider, const std::string& token, const std::string& nonce,
                           const std::optional<std::string>& code) {
    // Both providers end here. Whether the token opens an account or joins the present one depends
    // on the account at this moment, not on what it was when the sign-in page opened.
    if (account.get()) add(provider, token, nonce, code);
    else firstSignIn(provider, token, nonce, code);
}

void AccountCenter::firstSignIn(const std::string& provider, const std::string& token, const std::string& nonce,
                                const std::optional<std::string>& code) {
    change(isBusy, true);
    server_.signIn(provider, token, nonce, code, config_.device, config_.platform, config_.deviceName,
                   lifetime_.guard([this, provider](SyncServer::Result<SyncServer::SignedIn> result) {
        if (result.value) {
            auto& s = *result.value;
            SyncAccount signedIn{s.account, s.email, s.provider, s.token};
            // Counted before the account is set: an earlier read's answer then belongs to an older
            // state. accountInFile and keptHere_ go back to false until keep has its own answer.
            ++accountChanges_;
            change(accountInFile, false);
            change(account, std::optional(signedIn));
            change(notice, std::optional<std::string>());
            keptHere_ = false;
            keep();
            start();
            change(isBusy, false);
            return;
        }
        auto& f = result.failure;
        // The text for an answer that is neither a refusal nor an existing account; the cases
        // below replace it.
        std::string text = accountUnreachable;
        if (f.kind == SyncServer::Failure::Kind::refused) {
            log_.error("the server refused the sign-in (" + std::to_string(f.status) + "): " + f.message);
            text = f.status == 503 ? "Signing in this way isn't open yet." : "The sign-in was refused. Try again.";
        } else if (f.kind == SyncServer::Failure::Kind::existing) {
            // The account belongs to the provider named by the server, f.provider, not the one
            // just tried. Trying Apple on an address opened with Google says to continue with
            // Google, then add Apple.
            auto p = accountProviderWord(f.provider), t = accountProviderWord(provider);
            text = "This address already has a Morvane account, opened with " + p + ". Continue with " + p +
                   ", then add " + t + " here in Settings.";
        }
        change(notice, std::optional(text));
        change(isBusy, false);
    }));
}

void AccountCenter::add(const std::string& provider, const std::string& token, const std::string& nonce,
                        const std::optional<std::string>& code) {
    if (!account.get()) return;
    change(isBusy, true);
    server_.addSignIn(account.get()->token, provider, token, nonce, code,
                      lifetime_.guard([this, provider](std::optional<SyncServer::Failure> failure) {
        if (!failure) {
            change(notice, std::optional<std::string>());
            // The page stays busy until the new list of sign-ins has been asked for and answered,
            // so the added provider is there when the controls return.
            loadDetails(lifetime_.guard([this] { change(isBusy, false); }));
            return;
        }
        auto t = accountProviderWord(provider);
        std::string text = accountUnreachable;
        // 409 is told apart because trying again would not help: that sign-in already has an
        // account of its own, which the user must delete first.
        if (failure->kind == SyncServer::Failure::Kind::refused && failure->status == 409) {
            text = "That " + t + " account has its own Morvane account, with a device signed in to it. Sign in with " +
                   t + " on that device and delete that account, then add " + t + " here.";
        } else if (failure->kind == SyncServer::Failure::Kind::refused) {
            log_.error("the server refused to add " + provider + " (" + std::to_string(failure->status) +
                       "): " + failure->message);
            text = t + " couldn't be added. Try again.";
        }
        change(notice, std::optional(text));
        change(isBusy, false);
    }));
}

// done is also called when there is no account or the request failed, so a caller may clear its
// busy state in it. A failed request leaves the earlier details in place.
void AccountCenter::loadDetails(std::function<void()> done) {
    if (!account.get()) {
        if (done) done();
        return;
    }
    server_.details(account.get()->token, lifetime_.guard([this, done](SyncServer::Result<SyncServer::Details> r) {
        if (r.value) change(details, std::move(r.value));
        if (done) done();
    }));
}

// Signs out one device by its identifier and reloads the list on success. The account on this
// computer is not forgotten here, whichever device was named.
void AccountCenter::signOut(const std::string& device) {
    if (!account.get()) return;
    server_.signOutDevice(account.get()->token, device, lifetime_.guard([this](std::optional<SyncServer::Failure> f) {
        if (f) change(notice, std::optional<std::string>("That device couldn't be signed out right now. Try again."));
        else loadDetails();
    }));
}

// The account is kept as "leaving" before the server is asked, and removed only once the server
// confirmed: a quit while the request is under way leaves a sign-out to send at the next start.
void AccountCenter::signOut() {
    // A copy, because forget empties account while the token is still needed for the request
    // below.
    auto kept = account.get();
    if (!kept) return;
    auto& store = secrets();
    AccountKeychain::save(kept, AccountKeychain::leaving, store);
    forget(std::nullopt);
    server_.signOut(kept->token, [&store, token = kept->token](bool confirmed) {
        if (confirmed) accountForgetLeaving(store, token);
    });
}

void AccountCenter::deleteAccount(std::function<void(bool)> done) {
    // A second request while one is running, or one without an account, is answered with false at
    // once and leaves the notice alone.
    if (!account.get() || isBusy.get()) {
        if (done) done(false);
        return;
    }
    change(isBusy, true);
    server_.deleteAccount(account.get()->token, lifetime_.guard([this, done](std::optional<SyncServer::Failure> f) {
        // A refusal with 401 means the server no longer accepts this token, so the account is
        // forgotten here as after a confirmed deletion. With other failures it stays, and the user
        // can try again.
        bool gone = !f || (f->kind == SyncServer::Failure::Kind::refused && f->status == 401);
        if (gone) forget(std::nullopt);
        else change(notice, std::optional<std::string>(
                 "The account couldn't be deleted right now. Check your connection and try again."));
        change(isBusy, false);
        if (done) done(gone);
    }));
}

}  // namespace morvane
