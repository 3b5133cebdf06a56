#include "platform/keyring/keyring.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "core/text.hpp"

namespace kestrove::keyring {
namespace {

// Entries are matched on these two attributes of our own schema.
constexpr const char* kSchemaName = "online.kestrove.Credential";
constexpr const char* kServiceAttribute = "service";
constexpr const char* kUserAttribute = "user";

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = kSchemaName;
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0].name = kServiceAttribute;
    v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    v.attributes[1].name = kUserAttribute;
    v.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return v;
  }();
  return &s;
}

struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;

// Owns the GError a call may set and turns it into our error text.
class ErrorSlot {
 public:
  GError** out() { return &error_; }
  ~ErrorSlot() {
    if (error_) g_error_free(error_);
  }
  bool is_set() const { return error_ != nullptr; }
  std::string message() const { return error_ && error_->message ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

// The service's proxy, with a session for transferring secrets. libsecret keeps one per process
// and hands out references to it.
Result<ServicePtr> connect() {
  ErrorSlot error;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
  if (!service) return failf("could not connect to the Secret Service: {}", error.message());
  return ServicePtr(service);
}

std::unique_ptr<GHashTable, HashTableUnref> attributes(const std::string& service, const std::string& user) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>(kServiceAttribute), const_cast<char*>(service.c_str()));
  g_hash_table_insert(t, const_cast<char*>(kUserAttribute), const_cast<char*>(user.c_str()));
  return std::unique_ptr<GHashTable, HashTableUnref>(t);
}

// Every item of the entry, locked ones included (the service is asked to unlock them first), so
// that a store that stays locked is told apart from one without the entry; null when none.
Result<std::unique_ptr<GList, ItemListFree>> search(const ServicePtr& service, const std::string& service_name,
                                                     const std::string& user, SecretSearchFlags extra) {
  auto attrs = attributes(service_name, user);
  ErrorSlot error;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra);
  std::unique_ptr<GList, ItemListFree> items(
      secret_service_search_sync(service.get(), schema(), attrs.get(), flags, nullptr, error.out()));
  if (error.is_set()) return failf("could not search the Secret Service: {}", error.message());
  return items;
}

// Calls `use` with each unlocked item of the list until it answers true; true when a locked item
// was passed over on the way.
template <class Use>
bool each_unlocked(GList* items, Use&& use) {
  bool locked = false;
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      locked = true;
    } else if (use(item)) {
      break;
    }
  }
  return locked;
}

Status check_name(std::string_view name) {
  if (!text::is_valid_utf8(name)) return fail("the credential store cannot hold a name that is not UTF-8 text");
  if (name.find('\0') != std::string_view::npos) {
    return fail("the credential store cannot hold a name with a NUL character");
  }
  return ok();
}

}  // namespace

Result<Entry> Entry::open(std::string_view service, std::string_view user) {
  KS_CHECK(check_name(service));
  KS_CHECK(check_name(user));
  return Entry(std::string(service), std::string(user));
}

Result<std::optional<std::string>> Entry::secret() const {
  ServicePtr service = KS_TRY(connect());
  std::unique_ptr<GList, ItemListFree> items = KS_TRY(search(service, service_, user_, SECRET_SEARCH_LOAD_SECRETS));
  if (!items) return std::optional<std::string>();
  std::optional<std::string> found;
  const bool locked = each_unlocked(items.get(), [&](SecretItem* item) {
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) return false;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    found.emplace(bytes, length);
    return true;
  });
  if (found) return found;
  if (locked) return fail("the credential store is locked");
  return fail("the Secret Service did not hand out the stored secret; the keyring may be locked");
}

Status Entry::set_secret(std::string_view label, std::string_view secret) const {
  ServicePtr service = KS_TRY(connect());
  auto attrs = attributes(service_, user_);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  const std::string label_text(label);
  ErrorSlot error;
  const gboolean stored = secret_service_store_sync(service.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                    label_text.c_str(), value.get(), nullptr, error.out());
  if (error.is_set()) return failf("the Secret Service refused the secret: {}", error.message());
  if (!stored) return fail("the Secret Service refused the secret");
  return ok();
}

Result<bool> Entry::remove() const {
  ServicePtr service = KS_TRY(connect());
  // The service's own clear call passes over locked entries and answers "nothing deleted", which
  // would read as "no entry". So the entries are searched for, locked ones too, each one found
  // is deleted, and one that stays locked is an error.
  std::unique_ptr<GList, ItemListFree> items = KS_TRY(search(service, service_, user_, SECRET_SEARCH_NONE));
  bool removed = false;
  std::optional<std::string> refused;
  const bool locked = each_unlocked(items.get(), [&](SecretItem* item) {
    ErrorSlot error;
    if (!secret_item_delete_sync(item, nullptr, error.out())) {
      refused = error.message();
      return true;
    }
    removed = true;
    return false;
  });
  if (refused) return failf("the Secret Service could not delete the entry: {}", *refused);
  if (locked) return fail("the credential store is locked; the entry stays stored");
  return removed;
}

Status lock_all_collections() {
  ErrorSlot error;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, error.out()));
  if (!service) return failf("could not connect to the Secret Service: {}", error.message());
  std::unique_ptr<GList, ItemListFree> collections(secret_service_get_collections(service.get()));
  ErrorSlot lock_error;
  secret_service_lock_sync(service.get(), collections.get(), nullptr, nullptr, lock_error.out());
  if (lock_error.is_set()) return failf("could not lock the Secret Service: {}", lock_error.message());
  return ok();
}

}  // namespace kestrove::keyring
