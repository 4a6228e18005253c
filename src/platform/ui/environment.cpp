/*
 * Keeps provided objects and typed values in a chain of nodes: each write puts a new node in front
 * of the current head, and a lookup walks from the head to the root, so the newest entry wins.
 * Copies of an Environment share the nodes they had when copied, and a later write to one does not
 * show in the other. The build scope, if set, ties observe() and stateBox() to the element of the
 * running body.
 */
#include "platform/ui/environment.h"

#include "platform/ui/private/core.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace morvane::ui {

using namespace detail;

namespace {
// The root needs a style: isEnabled() dereferences it unchecked, and each later node takes it
// over.
std::shared_ptr<const EnvData> rootData() {
    auto d = std::make_shared<EnvData>();
    d->style = std::make_shared<Inherited>();
    return d;
}
}  // namespace

Environment::Environment() : data_(rootData()) {}
Environment::~Environment() = default;
Environment::Environment(const Environment&) = default;
Environment& Environment::operator=(const Environment&) = default;
Environment::Environment(std::shared_ptr<const EnvData> data, std::shared_ptr<BuildScope> scope)
    : data_(std::move(data)), scope_(std::move(scope)) {}

void* Environment::findObject(std::type_index type) const {
    for (const EnvData* d = data_.get(); d; d = d->parent.get())
        if (d->kind == EnvData::Kind::object && d->key == type) return d->object;
    return nullptr;
}

// Keeps the bare pointer without owning it, so the object must outlive every environment that
// shares this node.
void Environment::provideObject(std::type_index type, void* object) {
    auto d = std::make_shared<EnvData>();
    d->parent = data_;
    d->kind = EnvData::Kind::object;
    d->key = type;
    d->object = object;
    d->style = data_->style;
    data_ = std::move(d);
}

const std::any* Environment::findValue(std::type_index type) const {
    // An empty value is skipped and the search goes on outward. After set<K>(1) and set<K>(2) the
    // walk meets 2 first.
    for (const EnvData* d = data_.get(); d; d = d->parent.get())
        if (d->kind == EnvData::Kind::value && d->key == type && d->value.has_value()) return &d->value;
    return nullptr;
}

void Environment::setValue(std::type_index type, std::any value, AnyEqual equal) {
    auto d = std::make_shared<EnvData>();
    d->parent = data_;
    d->kind = EnvData::Kind::value;
    d->key = type;
    d->value = std::move(value);
    d->equal = equal;
    // Carried over because isEnabled() looks at the head node alone.
    d->style = data_->style;
    data_ = std::move(d);
}

bool Environment::isEnabled() const { return data_->style->enabled; }

void Environment::observe(ObservableObject& object) const {
    if (!scope_) return;
    if (auto body = scope_->body.lock(); body && body->element) body->element->observe(object);
}

// Without a live body the key is ignored, so two calls with the same key get separate boxes.
std::shared_ptr<StateBox> Environment::stateBox(std::string_view key) const {
    if (scope_) {
        if (auto body = scope_->body.lock(); body && body->element) return body->element->stateBox(key);
    }
    // Outside a window (a body called by hand): state that lives as long as the caller keeps it.
    return std::make_shared<StateBox>();
}

namespace {
struct RequiredObjects : EnvironmentKey<bool> {
    static bool defaultValue() { return false; }
};

std::string readableTypeName(const char* mangled) {
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}
}  // namespace

// The base is initialised first, so the message is built before typeName is moved from.
MissingEnvironmentObject::MissingEnvironmentObject(std::string typeName)
    : std::logic_error("no environment object of type " + typeName + " was provided"), typeName_(std::move(typeName)) {}

void Environment::setRequiresProvidedObjects(bool required) { set<RequiredObjects>(required); }
bool Environment::requiresProvidedObjects() const { return value<RequiredObjects>(); }

// Must not return: get<T>() dereferences its object pointer right after.
void Environment::missingObject(const char* type) { throw MissingEnvironmentObject(readableTypeName(type)); }

}  // namespace morvane::ui
