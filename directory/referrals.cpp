// A referral list: each referral's cost from the IPX driver and the connection table, the list sorted
// near and connected first, and each server tried in turn until one holds the entry.
#include <cstddef>

#include "directory/name_resolution_steps.h"
#include "dscodes.h"
#include "runtime/far_heap.h"

namespace nwds {
namespace {

// Works through a referral list until one server yields the entry. BuildReferralTable notes where
// each referral starts in the reply and, when there are several, sorts them by cost;
// ResolveReferrals then rereads them in that order, connects, and asks through
// ResolveOnConnection. The table points into the reply data, so the reply buffer must outlive the
// walk.
constexpr uint32 kNoRoute = 0xFFFFFFFFu;
constexpr uint32 kNotConnectedCost = 18;  // ticks a new connection is reckoned to cost
constexpr uint32 kNoEntryId = 0xFFFFFFFFu;
constexpr std::size_t kMinReferralSize = 4;  // its address count

struct Referral {
    uint32 cost;
    uint8* position;
    // Marks the referral the reply listed first. It travels with the entry through the sort,
    // because the reply's entry ID is used for that server only.
    int16 first;
};

// Owns raw, unfilled memory. entries is null when the allocation failed, which the caller must
// test before use.
struct ReferralTable {
    Referral* entries;
    explicit ReferralTable(std::size_t count)
        : entries(static_cast<Referral*>(farmalloc(static_cast<unsigned long>(count * sizeof(Referral))))) {}
    ~ReferralTable() { farfree(entries); }
    ReferralTable(const ReferralTable&) = delete;
    ReferralTable& operator=(const ReferralTable&) = delete;
};

uint32 costOf(NDSAddress& address) {
    uint8 immediate[6];
    uint16 ticks = 0;
    uint32 cost = DSIPXGLT(address.address, immediate, &ticks) == 0 ? ticks : kNoRoute;
    uint16 existing = 0;
    // A server 3 ticks away without a connection costs 21, so a connected one at 20 goes ahead of
    // it. kNoRoute is left alone because adding 18 would wrap it to 17 and make it look near.
    if (NWGETCONNECTIONIDFROMADDRESS(static_cast<uint8>(address.type), static_cast<uint8>(address.length),
                                     address.address, &existing) != NW_SUCCESS &&
        cost != kNoRoute)
        cost += kNotConnectedCost;
    return cost;
}

// Reads one referral's addresses, keeping the last IPX address; found is false when it has none.
int16 readReferral(ReplyReader& r, NDSAddress& ipx, bool& found) {
    uint32 count = 0;
    found = false;
    if (int16 rc = r.int32(count); rc != NW_SUCCESS) return rc;
    // Addresses of other types are read too, since r has to end on the next referral.
    for (uint32 i = 0; i < count; ++i) {
        NDSAddress a{};
        if (int16 rc = readAddress(r, a); rc != NW_SUCCESS) return rc;
        if (isIpx(a)) {
            ipx = a;
            found = true;
        }
    }
    return NW_SUCCESS;
}

// Stable, and takes no memory.
void SortReferrals(Referral* table, std::size_t count) {
    for (std::size_t i = 1; i < count; ++i) {
        Referral moving = table[i];
        std::size_t j = i;
        for (; j > 0 && table[j - 1].cost > moving.cost; --j) table[j] = table[j - 1];
        table[j] = moving;
    }
}

int16 BuildReferralTable(std::size_t count, ReplyReader r, Referral* table) {
    for (std::size_t i = 0; i < count; ++i) {
        table[i] = Referral{0, r.cursor, static_cast<int16>(i == 0 ? 1 : 0)};
        // A lone referral needs no order, so its cost is not looked up.
        if (count == 1) return NW_SUCCESS;
        NDSAddress ipx{};
        bool found = false;
        if (int16 rc = readReferral(r, ipx, found); rc != NW_SUCCESS) return rc;
        // A referral without an IPX address keeps cost 0 and sorts to the front, where
        // ResolveReferrals skips it.
        if (found) table[i].cost = costOf(ipx);
    }
    SortReferrals(table, count);
    return NW_SUCCESS;
}

}  // namespace

int16 readAddress(ReplyReader& r, NDSAddress& address) {
    int16 rc = WGetAlign32(&r.cursor, r.limit);
    if (rc == 0) rc = r.int32(address.type);
    if (rc == 0) rc = WGetData(&r.cursor, r.limit, &address.length, &address.address);
    return rc;
}

bool isIpx(const NDSAddress& address) {
    return address.type == NDS_ADDRESS_IPX && address.length >= NDS_IPX_ADDRESS_SIZE;
}

int16 ResolveReferrals(NWDSContextHandle context, uint32 flags, uint32 count, ReplyReader reader, uint16* conn,
                       const unicode* name, uint32* entryId) {
    *conn = NDS_NO_CONNECTION;
    // Only the low 16 bits count, taken as signed: 0x10002 gives 2, while 0x8000 turns negative
    // and is refused below.
    int16 usable = static_cast<int16>(count & 0xFFFF);
    if (usable <= 0) return DSE_NO_CONNECTABLE_SERVER;
    // More referrals than the rest of the reply could hold: it runs out before the last one.
    if (static_cast<std::size_t>(usable) > static_cast<std::size_t>(reader.limit - reader.cursor) / kMinReferralSize)
        return DSE_NO_DATA;
    // The check above also bounds the allocation: 40 bytes of remaining reply allow at most 10
    // referrals.
    std::size_t n = static_cast<std::size_t>(usable);
    ReferralTable table(n);
    if (table.entries == nullptr) return DSE_NO_MEMORY;
    if (int16 rc = BuildReferralTable(n, reader, table.entries); rc != NW_SUCCESS) return rc;

    // Saved because ResolveOnConnection may overwrite *entryId while a nearer server is tried
    // first.
    const uint32 replyEntryId = *entryId;
    int16 result = DSE_NO_CONNECTABLE_SERVER;
    for (std::size_t i = 0; i < n; ++i) {
        ReplyReader r{table.entries[i].position, reader.limit};
        NDSAddress ipx{};
        bool found = false;
        if (int16 rc = readReferral(r, ipx, found); rc != NW_SUCCESS) return rc;
        if (!found) continue;
        int16 rc = NDSGETCONNECTIONSLOT(conn, &ipx, NDS_CONNECTION_KIND);
        if (rc != NW_SUCCESS && rc != NWE_CONNECTION_SLOT_SET) continue;
        // The reply already gave the entry ID for this server, so connecting is enough. With
        // kNoEntryId it is asked like the others.
        if (table.entries[i].first && replyEntryId != kNoEntryId) {
            *entryId = replyEntryId;
            result = NW_SUCCESS;
            break;
        }
        rc = ResolveOnConnection(*conn, flags, name, entryId);
        // Only this code moves the walk on; another error ends it and is returned. If every server
        // answers this way, the result stays DSE_NO_CONNECTABLE_SERVER.
        if (rc == DSE_TRY_NEXT_REFERRAL) continue;
        result = rc;
        break;
    }
    if (result == NW_SUCCESS) NWDSSETCONTEXT(context, CTX_KEY_CONNECTION, conn);
    return result;
}

}  // namespace nwds
