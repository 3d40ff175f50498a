// The credential store on the freedesktop Secret Service (libsecret).
//
// The process keeps one proxy of the service with one open session (the Secret Service's
// OpenSession) on the session bus's shared connection: the first call opens it, every later call
// reuses it, and close_system_credential_store() closes the session when the process ends. A
// service that has lost its bus owner since (a keyring restarted) is opened anew; so is one that
// fails a call it answered before, once per call. Calls run on a main context the store keeps
// (BoundedCalls), which delivers the proxy's signals between calls too, so nothing depends on a
// loop another thread runs and a stalled or absent service costs at most the bound. Items are
// found and read without SECRET_SEARCH_UNLOCK and written only into an unlocked default
// collection: a locked keyring makes the store unreachable instead of raising an unlock prompt.
//
// One call at a time in the process: libsecret's use from several threads at once has had faults
// of its own (its crypto library's lazy set-up among them), and our calls are few and short. Every
// public operation holds libsecret_calls throughout; the helpers that talk to the service require it.
#include "platform/credential_store.h"

#include <chrono>
// The session's D-Bus path (secret-paths.h, which libsecret still marks unstable though it has not
// changed since 0.7): closing the session needs it.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "platform/bounded_call.h"
#include "platform/glib_ptr.h"
#include "platform/texts.h"

namespace zorv::platform {

namespace {

using namespace std::chrono_literals;

// Long enough for a keyring that is merely slow, short enough that a sign-in never seems to hang.
constexpr auto bound = 3000ms;

// Items are matched on the two attributes alone, so an item written by another tool for the
// same service and account is the same item.
SecretSchema const schema = {
    "com.zorv.desktop.auth.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

constinit Mutex libsecret_calls;

using Attributes = glib::GHashTablePtr;
using ItemList = glib::GObjectListPtr; // of SecretItem
using Value = glib::Owned<SecretValue, secret_value_unref>;

// The process's connection to the service, and the context its calls and signals run on. Never
// destroyed: a worker may still be in a call while the process ends.
struct Connection {
    glib::GMainContextPtr context { g_main_context_new() };
    glib::GObjectPtr<SecretService> service;
    // The bus name that owned the service when it was opened: a new owner knows no session of ours.
    std::string owner;
};

Connection& connection() REQUIRES(libsecret_calls)
{
    static auto* const kept = new Connection;
    return *kept;
}

// Ends the session at the service, without waiting for the answer.
void close_session(SecretService* service)
{
    char const* path = secret_service_get_session_dbus_path(service);
    if (!path)
        return;
    // No callback: the message goes out with NO_REPLY_EXPECTED.
    g_dbus_connection_call(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), g_dbus_proxy_get_name(G_DBUS_PROXY(service)), path,
        "org.freedesktop.Secret.Session", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void forget_service() REQUIRES(libsecret_calls)
{
    auto& kept = connection();
    if (kept.service)
        close_session(kept.service.get());
    kept.service.reset();
    kept.owner.clear();
}

std::string owner_of(SecretService* service)
{
    glib::GCharPtr owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service)));
    return owner ? std::string(owner.get()) : std::string();
}

// The kept service with its session, opened now when there is none or its owner has changed.
SecretService* open_service(BoundedCalls& calls) REQUIRES(libsecret_calls)
{
    auto& kept = connection();
    if (kept.service) {
        auto const owner = owner_of(kept.service.get());
        // A service our own open started had no owner yet when the proxy asked.
        if (kept.owner.empty())
            kept.owner = owner;
        if (!owner.empty() && owner == kept.owner)
            return kept.service.get();
    }
    forget_service();
    BoundedCalls::Call call(calls);
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, calls.cancellable(), call.callback(), call.data());
    auto* result = call.wait();
    if (!result)
        return nullptr;
    glib::GErrorPtr error;
    kept.service = glib::adopt_gobject(secret_service_open_finish(result, error.out()));
    if (!kept.service)
        return nullptr;
    kept.owner = owner_of(kept.service.get());
    return kept.service.get();
}

// Runs `operation` on the kept service. A failure on a service an earlier call opened (one that
// may have gone since, without its owner's change showing yet) is tried once more on a new one,
// within the same bound.
template<typename T, typename Operation>
Result<T> on_service(BoundedCalls& calls, Operation const& operation) REQUIRES(libsecret_calls)
{
    bool const reused = connection().service != nullptr;
    auto* service = open_service(calls);
    if (!service)
        return texts::store_unavailable;
    auto outcome = operation(service);
    if (outcome.ok() || !reused)
        return outcome;
    forget_service();
    service = open_service(calls);
    if (!service)
        return outcome;
    return operation(service);
}

// The items with both attributes; nullopt when the search fails.
std::optional<ItemList> search(BoundedCalls& calls, SecretService* service, GHashTable* attributes, SecretSearchFlags flags)
    REQUIRES(libsecret_calls)
{
    BoundedCalls::Call call(calls);
    secret_service_search(service, &schema, attributes, flags, calls.cancellable(), call.callback(), call.data());
    auto* result = call.wait();
    if (!result)
        return std::nullopt;
    glib::GErrorPtr error;
    ItemList items(secret_service_search_finish(service, result, error.out()));
    if (error)
        return std::nullopt;
    return items;
}

bool any_locked(GList* items) REQUIRES(libsecret_calls)
{
    for (auto* node = items; node; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data)))
            return true;
    }
    return false;
}

class SecretServiceEntry final : public CredentialEntry {
public:
    SecretServiceEntry(std::string_view service, std::string_view account)
        : m_service(service)
        , m_account(account)
    {
    }

    Result<void> write(std::string_view secret) override
    {
        MutexLock serial(libsecret_calls);
        BoundedCalls calls(bound, connection().context.get());
        return on_service<void>(calls, [&](SecretService* service) REQUIRES(libsecret_calls) { return write_on(calls, service, secret); });
    }

    Result<std::optional<Secret>> read() override
    {
        MutexLock serial(libsecret_calls);
        BoundedCalls calls(bound, connection().context.get());
        return on_service<std::optional<Secret>>(calls, [&](SecretService* service) REQUIRES(libsecret_calls) { return read_on(calls, service); });
    }

    Result<Removal> remove() override
    {
        MutexLock serial(libsecret_calls);
        BoundedCalls calls(bound, connection().context.get());
        return on_service<Removal>(calls, [&](SecretService* service) REQUIRES(libsecret_calls) { return remove_on(calls, service); });
    }

private:
    Result<void> write_on(BoundedCalls& calls, SecretService* service, std::string_view secret) const REQUIRES(libsecret_calls)
    {
        glib::GObjectPtr<SecretCollection> collection;
        {
            BoundedCalls::Call call(calls);
            secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                calls.cancellable(), call.callback(), call.data());
            auto* result = call.wait();
            if (!result)
                return texts::store_unavailable;
            glib::GErrorPtr error;
            collection = glib::adopt_gobject(secret_collection_for_alias_finish(result, error.out()));
        }
        if (!collection || secret_collection_get_locked(collection.get()))
            return texts::store_unavailable;

        Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        auto const attributes = this->attributes();
        BoundedCalls::Call call(calls);
        secret_item_create(collection.get(), &schema, attributes.get(), "ZORV Desktop sign-in", value.get(),
            SECRET_ITEM_CREATE_REPLACE, calls.cancellable(), call.callback(), call.data());
        auto* result = call.wait();
        if (!result)
            return texts::store_unavailable;
        glib::GErrorPtr error;
        auto const item = glib::adopt_gobject(secret_item_create_finish(result, error.out()));
        if (!item)
            return texts::store_failed;
        return {};
    }

    Result<std::optional<Secret>> read_on(BoundedCalls& calls, SecretService* service) const REQUIRES(libsecret_calls)
    {
        auto found = find(calls, service, SECRET_SEARCH_LOAD_SECRETS);
        if (!found.ok())
            return found.error();
        if (!*found)
            return std::optional<Secret>();
        auto* item = SECRET_ITEM(found->get()->data);
        if (secret_item_get_locked(item))
            return texts::store_unavailable;
        Value value(secret_item_get_secret(item));
        if (!value)
            return texts::store_failed;
        gsize length = 0;
        auto const* bytes = secret_value_get(value.get(), &length);
        return std::optional<Secret>(Secret(std::string_view(bytes, length)));
    }

    Result<Removal> remove_on(BoundedCalls& calls, SecretService* service) const REQUIRES(libsecret_calls)
    {
        auto found = find(calls, service, SECRET_SEARCH_ALL);
        if (!found.ok())
            return found.error();
        if (!*found)
            return Removal::Missing;
        // Deleting a locked item would ask for an unlock.
        if (any_locked(found->get()))
            return texts::store_unavailable;
        for (auto* node = found->get(); node; node = node->next) {
            BoundedCalls::Call call(calls);
            secret_item_delete(SECRET_ITEM(node->data), calls.cancellable(), call.callback(), call.data());
            auto* result = call.wait();
            if (!result)
                return texts::store_unavailable;
            glib::GErrorPtr error;
            if (!secret_item_delete_finish(SECRET_ITEM(node->data), result, error.out()))
                return texts::store_failed;
        }
        return Removal::Deleted;
    }

    Attributes attributes() const
    {
        return Attributes(secret_attributes_build(&schema, "service", m_service.c_str(), "account", m_account.c_str(), nullptr));
    }

    // This entry's items (an empty list when there is none). The kept service outlives them: an
    // item does not keep its service alive, and deleting one needs it.
    Result<ItemList> find(BoundedCalls& calls, SecretService* service, SecretSearchFlags flags) const REQUIRES(libsecret_calls)
    {
        auto const attributes = this->attributes();
        auto items = search(calls, service, attributes.get(), flags);
        if (!items)
            return texts::store_unavailable;
        return std::move(*items);
    }

    std::string const m_service;
    std::string const m_account;
};

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service, std::string_view account) override
    {
        MutexLock serial(libsecret_calls);
        // The handle is only useful when the service answers at all.
        BoundedCalls calls(bound, connection().context.get());
        if (!open_service(calls))
            return texts::store_unavailable;
        return std::unique_ptr<CredentialEntry>(std::make_unique<SecretServiceEntry>(service, account));
    }
};

} // namespace

std::shared_ptr<CredentialStore> system_credential_store()
{
    return std::make_shared<SecretServiceStore>();
}

void close_system_credential_store()
{
    // A call in progress on another thread keeps the session; the end of the process's bus
    // connection closes it then.
    if (!libsecret_calls.try_lock())
        return;
    forget_service();
    libsecret_calls.unlock();
}

} // namespace zorv::platform
