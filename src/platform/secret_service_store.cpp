// The credential store on the freedesktop Secret Service (libsecret).
//
// Every call opens its own connection to the service on a private main context (BoundedCalls),
// so nothing depends on a loop another thread runs and a stalled or absent service costs at most
// the bound. Items are found and read without SECRET_SEARCH_UNLOCK and written only into an
// unlocked default collection: a locked keyring makes the store unreachable instead of raising
// an unlock prompt.
//
// One call at a time in the process: libsecret's use from several threads at once has had faults
// of its own (its crypto library's lazy set-up among them), and our calls are few and short. Every
// public operation holds libsecret_calls throughout; the helpers that talk to the service require it.
#include "platform/credential_store.h"

#include <chrono>
#include <libsecret/secret.h>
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

glib::GObjectPtr<SecretService> open_service(BoundedCalls& calls, SecretServiceFlags flags) REQUIRES(libsecret_calls)
{
    BoundedCalls::Call call(calls);
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, flags, calls.cancellable(), call.callback(), call.data());
    auto* result = call.wait();
    if (!result)
        return nullptr;
    glib::GErrorPtr error;
    return glib::adopt_gobject(secret_service_open_finish(result, error.out()));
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
        BoundedCalls calls(bound);
        auto service = open_service(calls, SECRET_SERVICE_OPEN_SESSION);
        if (!service)
            return texts::store_unavailable;

        glib::GObjectPtr<SecretCollection> collection;
        {
            BoundedCalls::Call call(calls);
            secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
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

    Result<std::optional<Secret>> read() override
    {
        MutexLock serial(libsecret_calls);
        BoundedCalls calls(bound);
        auto found = find(calls, SECRET_SEARCH_LOAD_SECRETS);
        if (!found.ok())
            return found.error();
        if (!found->items)
            return std::optional<Secret>();
        auto* item = SECRET_ITEM(found->items.get()->data);
        if (secret_item_get_locked(item))
            return texts::store_unavailable;
        Value value(secret_item_get_secret(item));
        if (!value)
            return texts::store_failed;
        gsize length = 0;
        auto const* bytes = secret_value_get(value.get(), &length);
        return std::optional<Secret>(Secret(std::string_view(bytes, length)));
    }

    Result<Removal> remove() override
    {
        MutexLock serial(libsecret_calls);
        BoundedCalls calls(bound);
        auto found = find(calls, SECRET_SEARCH_ALL);
        if (!found.ok())
            return found.error();
        if (!found->items)
            return Removal::Missing;
        // Deleting a locked item would ask for an unlock.
        if (any_locked(found->items.get()))
            return texts::store_unavailable;
        for (auto* node = found->items.get(); node; node = node->next) {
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

private:
    Attributes attributes() const
    {
        return Attributes(secret_attributes_build(&schema, "service", m_service.c_str(), "account", m_account.c_str(), nullptr));
    }

    // This entry's items (an empty list when there is none), with the service they belong to: an
    // item does not keep its service alive, and deleting one needs it.
    struct Found {
        glib::GObjectPtr<SecretService> service;
        ItemList items;
    };

    Result<Found> find(BoundedCalls& calls, SecretSearchFlags flags) const REQUIRES(libsecret_calls)
    {
        auto service = open_service(calls, SECRET_SERVICE_OPEN_SESSION);
        if (!service)
            return texts::store_unavailable;
        auto const attributes = this->attributes();
        auto items = search(calls, service.get(), attributes.get(), flags);
        if (!items)
            return texts::store_unavailable;
        return Found { std::move(service), std::move(*items) };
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
        BoundedCalls calls(bound);
        if (!open_service(calls, SECRET_SERVICE_OPEN_SESSION))
            return texts::store_unavailable;
        return std::unique_ptr<CredentialEntry>(std::make_unique<SecretServiceEntry>(service, account));
    }
};

} // namespace

std::shared_ptr<CredentialStore> system_credential_store()
{
    return std::make_shared<SecretServiceStore>();
}

} // namespace zorv::platform
