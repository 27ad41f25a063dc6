// One host call of a module, as every host operation begins: the vessel it
// acts on resolved once, its journal line, and the checks of its handles and
// values, each refusal noted under the call's name. Internal to the host core.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "host/core/handles.h"
#include "host/core/host.h"
#include "host/core/internal.h"

namespace vh {

// Runs f out of line, among the cold code: the journal's and the misuse
// list's formatting stay off the path a well-behaved call takes.
template <class F>
[[gnu::noinline, gnu::cold]] void coldly(const F& f) {
    f();
}

// The kind of each handle type the host gives out for an item.
template <class Handle>
inline constexpr HandleKind kHandleKindOf = HandleKind::file;
template <>
inline constexpr HandleKind kHandleKindOf<PROPELLANT_HANDLE> = HandleKind::propellant;
template <>
inline constexpr HandleKind kHandleKindOf<THRUSTER_HANDLE> = HandleKind::thruster;
template <>
inline constexpr HandleKind kHandleKindOf<THGROUP_HANDLE> = HandleKind::group;
template <>
inline constexpr HandleKind kHandleKindOf<ATTACHMENTHANDLE> = HandleKind::attachment;
template <>
inline constexpr HandleKind kHandleKindOf<MESHHANDLE> = HandleKind::mesh;
template <>
inline constexpr HandleKind kHandleKindOf<SURFHANDLE> = HandleKind::texture;

// A list of thruster handles a call copies, journaled item by item.
struct ThrusterList {
    THRUSTER_HANDLE* items;
    std::size_t count;
};

class HostCall {
public:
    // A VESSEL member called on the object `self`.
    HostCall(const char* name, OBJHANDLE self) : call(name) {
        Host* current = detail::currentHost;
        if (current == nullptr) [[unlikely]]
            return;
        const Host::Context& running = current->context();
        // A vessel's call on its own object from within its entry point is
        // the common case: the record the entry point resolved serves it.
        if (self == running.handle && self != nullptr) [[likely]] {
            host_ = current;
            vessel_ = running.record;
            id_ = running.vessel;
            return;
        }
        resolveOther(current, self);
    }
    // An oapi function: it acts for the vessel whose entry point runs.
    explicit HostCall(const char* name) : call(name), host_(detail::currentHost) {
        if (host_ == nullptr) return;
        id_ = host_->context().vessel;
        vessel_ = host_->find(id_);
    }

    // Whether a vessel was resolved; without one a call does nothing.
    explicit operator bool() const { return vessel_ != nullptr; }
    // The host whose module call runs, or null (with or without a vessel).
    Host* host() const { return host_; }
    VesselRecord& vessel() const { return *vessel_; }
    // The vessel's id, kept from the running entry point's where it is the
    // vessel's own call: a call reads no more of the record than it needs.
    VesselId id() const { return id_; }

    // Records the call with its arguments while the journal is on; handles
    // are described (their kind and index, null or foreign) only then.
    template <class... Args>
    void journal(const Args&... args) const {
        if (host_->journal().enabled()) [[unlikely]]
            coldly([&] { host_->journal().record(id_, host_->context().entry, call, shown(args)...); });
    }

    [[gnu::noinline, gnu::cold]] void misuse(MisuseKind kind, std::string what) const {
        host_->noteMisuse(id_, call, kind, std::move(what));
    }
    // The same with a fixed text, so that the caller builds no string.
    [[gnu::noinline, gnu::cold]] void misuse(MisuseKind kind, const char* what) const {
        host_->noteMisuse(id_, call, kind, what);
    }

    // Definitions (tanks, thrusters, groups, exhausts, points, meshes)
    // belong in class caps; elsewhere they are noted, and still made.
    void definition() const {
        if (host_->context().entry != EntryPoint::setClassCaps)
            misuse(MisuseKind::definition, std::string("defines the vessel outside ovcSetClassCaps (during ") +
                                               entryPointName(host_->context().entry) + ")");
    }

    // Whether every value is finite; the first one that is not is noted.
    bool finite(double value) const {
        if (isFinite(value)) [[likely]]
            return true;
        notFinite(value);
        return false;
    }
    bool finite(std::initializer_list<double> values) const {
        for (const double value : values)
            if (!finite(value)) [[unlikely]]
                return false;
        return true;
    }

    // The index of a handle the host gave this vessel (or, for a mesh or a
    // texture, this host), or kNone.
    template <class Handle>
    std::uint32_t indexOf(Handle handle) const {
        constexpr HandleKind kind = kHandleKindOf<Handle>;
        const auto fields = fromHandle(handle, kind);
        if (!fields) return kNone;
        const bool ours = isRegistry(kind) ? fields->generation == host_->serial()
                                           : fields->slot == id_.slot &&
                                                 fields->generation == (id_.generation & kHandleGenerationMask);
        return ours && fields->index < count(kind) ? fields->index : kNone;
    }
    // The same, noting a handle that is not one as misuse.
    template <class Handle>
    std::uint32_t required(Handle handle) const {
        const std::uint32_t index = indexOf(handle);
        if (index == kNone) [[unlikely]]
            notGiven(kHandleKindOf<Handle>);
        return index;
    }
    // The same where null is allowed and means none.
    template <class Handle>
    std::uint32_t optional(Handle handle) const {
        return handle == nullptr ? kNone : required(handle);
    }

    // Whether the vessel may make one more item of the kind: one past the
    // number a handle holds would share the first one's handle, so it is
    // refused and noted.
    bool capacityFor(HandleKind kind) const {
        if (count(kind) < kHandleIndexLimit) [[likely]]
            return true;
        full(kind);
        return false;
    }
    // The handle of the vessel's item at `index`.
    template <class Handle>
    Handle handleFor(std::size_t index) const {
        return toHandle<Handle>(
            {kHandleKindOf<Handle>, id_.slot, id_.generation, static_cast<std::uint32_t>(index)});
    }
    // The handle of a name registered under `index`, kNone when the registry was full.
    template <class Handle>
    Handle registered(std::uint32_t index) const {
        if (index == kNone) {
            full(kHandleKindOf<Handle>);
            return nullptr;
        }
        return toHandle<Handle>({kHandleKindOf<Handle>, 0, host_->serial(), index});
    }

private:
    static constexpr bool isRegistry(HandleKind kind) {
        return kind == HandleKind::mesh || kind == HandleKind::texture;
    }

    // How many items of the kind the handles may number now.
    std::size_t count(HandleKind kind) const {
        switch (kind) {
            case HandleKind::propellant:
                return vessel_->tanks.size();
            case HandleKind::thruster:
                return vessel_->thrusters.size();
            case HandleKind::group:
                return vessel_->groups.size();
            case HandleKind::attachment:
                return vessel_->links.size();  // one for each point
            case HandleKind::mesh:
                return host_->meshRegistry().size();
            case HandleKind::texture:
                return host_->textureRegistry().size();
            default:
                return 0;
        }
    }

    // The words for an item of the kind: the journal's, one, many.
    struct Words {
        const char* journal;
        const char* handle;
        const char* many;
    };
    static Words words(HandleKind kind) {
        switch (kind) {
            case HandleKind::propellant:
                return {"propellant", "a tank handle", "tanks"};
            case HandleKind::thruster:
                return {"thruster", "a thruster handle", "thrusters"};
            case HandleKind::group:
                return {"group", "a thruster group handle", "thruster groups"};
            case HandleKind::attachment:
                return {"attachment", "an attachment handle", "attachment points"};
            case HandleKind::mesh:
                return {"mesh", "a mesh handle", "meshes"};
            case HandleKind::texture:
                return {"texture", "a texture handle", "textures"};
            default:
                return {"file", "a file handle", "files"};
        }
    }

    [[gnu::noinline, gnu::cold]] void resolveOther(Host* current, OBJHANDLE self) {
        // No entry point of this vessel runs, or the object is another vessel's.
        host_ = current;
        vessel_ = current->findByHandle(self);
        if (vessel_ != nullptr) id_ = vessel_->id;
        const VesselId running = current->context().vessel;
        if (vessel_ != nullptr && running.valid() && running != vessel_->id)
            current->noteMisuse(running, "VESSEL", MisuseKind::handle,
                                "called on the object of another vessel (\"" + vessel_->name + "\")");
    }
    [[gnu::noinline, gnu::cold]] void notFinite(double value) const {
        misuse(MisuseKind::nonFinite, "non-finite argument " + formatNumber(value) + " ignored");
    }
    [[gnu::noinline, gnu::cold]] void notGiven(HandleKind kind) const {
        misuse(MisuseKind::handle,
               std::string(words(kind).handle) +
                   (isRegistry(kind) ? " this host did not give" : " the host did not give this vessel"));
    }
    [[gnu::noinline, gnu::cold]] void full(HandleKind kind) const {
        misuse(MisuseKind::other, "no handle left: the " + std::string(isRegistry(kind) ? "host" : "vessel") + " has " +
                                      std::to_string(kHandleIndexLimit) + " " + words(kind).many +
                                      ", as many as handles can number");
    }

    // The journal's form of each argument: handles described, the rest as they are.
    template <class T>
    static const T& shown(const T& value) {
        return value;
    }
    template <class Handle>
    JournalHandle described(Handle handle) const {
        const char* name = words(kHandleKindOf<Handle>).journal;
        if (handle == nullptr) return {name, 0, true};
        const std::uint32_t index = indexOf(handle);
        return index == kNone ? JournalHandle{name, 0, false, true} : JournalHandle{name, index};
    }
    JournalHandle shown(PROPELLANT_HANDLE h) const { return described(h); }
    JournalHandle shown(THRUSTER_HANDLE h) const { return described(h); }
    JournalHandle shown(ATTACHMENTHANDLE h) const { return described(h); }
    JournalHandle shown(MESHHANDLE h) const { return described(h); }
    JournalHandle shown(SURFHANDLE h) const { return described(h); }
    JournalHandle shown(OBJHANDLE h) const {
        if (h == nullptr) return {"vessel", 0, true};
        const VesselRecord* record = host_->find(host_->idOf(h));
        if (record == nullptr) return {"vessel", 0, false, true};
        return {"vessel", static_cast<std::uint32_t>(record->serial)};
    }
    static JournalHandle shown(FILEHANDLE h) {
        if (h == nullptr) return {"file", 0, true};
        const auto fields = fromHandle(h, HandleKind::file);
        return fields ? JournalHandle{"file", fields->index} : JournalHandle{"file", 0, false, true};
    }
    JournalHandles shown(const ThrusterList& list) const {
        JournalHandles out;
        for (std::size_t i = 0; i < list.count; ++i) out.items.push_back(described(list.items[i]));
        return out;
    }

    const char* call;
    Host* host_ = nullptr;
    VesselRecord* vessel_ = nullptr;
    VesselId id_ = kNoVessel;
};

}  // namespace vh
