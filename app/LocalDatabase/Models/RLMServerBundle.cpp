#include "LocalDatabase/Models/RLMServerBundle.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <unordered_map>

namespace velmora {

namespace {

// Rows of the catalogue's tables, grouped by the row that owns them.
struct BundleRow {
    int64_t rowid = 0;
    int64_t position = 0;
    RLMServerBundle fields;  // without technologies and bundles
};
struct TechnologyRow {
    int64_t rowid = 0;
    int64_t owner = 0;
    int64_t position = 0;
    RLMTechnology fields;  // without IPs
};
struct IpRow {
    int64_t rowid = 0;
    int64_t owner = 0;
    int64_t position = 0;
    RLMTechnologyIp fields;  // without tunnel CIDRs
};
struct CidrRow {
    int64_t owner = 0;
    int64_t position = 0;
    RLMTunnelCidr fields;
};

// The rows of one table ordered by owner and position, so an owner's rows are one range.
// Rows read in stored order usually are already in that order.
template <typename Row>
struct OwnedRows {
    std::vector<Row> rows;

    void order() {
        auto before = [](const Row& a, const Row& b) {
            return a.owner != b.owner ? a.owner < b.owner : a.position < b.position;
        };
        if (!std::is_sorted(rows.begin(), rows.end(), before)) std::stable_sort(rows.begin(), rows.end(), before);
    }
    std::pair<Row*, Row*> of(int64_t owner) {
        auto [first, last] = std::equal_range(rows.begin(), rows.end(), owner, ByOwner{});
        return {rows.data() + (first - rows.begin()), rows.data() + (last - rows.begin())};
    }

private:
    struct ByOwner {
        bool operator()(const Row& row, int64_t owner) const { return row.owner < owner; }
        bool operator()(int64_t owner, const Row& row) const { return owner < row.owner; }
    };
};

struct Catalogue {
    std::unordered_map<int64_t, BundleRow> bundles;
    std::unordered_map<int64_t, std::vector<int64_t>> childBundles;  // owner -> rowids
    OwnedRows<TechnologyRow> technologies;
    OwnedRows<IpRow> ips;
    OwnedRows<CidrRow> cidrs;
};

const std::string kBundleColumns =
    "SELECT rowid, \"owner\", \"position\", \"id\", \"identifier\", \"name\", \"type\", \"smartAccessEnabled\" "
    "FROM \"RLMServerBundle\" ";
const std::string kTechnologyColumns =
    "SELECT rowid, \"owner\", \"position\", \"identifier\", \"hostname\" FROM \"RLMTechnology\" ";
const std::string kIpColumns =
    "SELECT ip.rowid, ip.\"owner\", ip.\"position\", ip.\"id\", ip.\"address\", ip.\"version\", "
    "ip.\"serverKey\", ip.\"serverLocalIp\", ip.\"hostname\", l.rowid, l.\"latitude\", l.\"longitude\" "
    "FROM \"RLMTechnologyIp\" ip LEFT JOIN \"RLMLocation\" l ON l.rowid = ip.\"location\" ";
const std::string kCidrColumns =
    "SELECT c.\"owner\", c.\"position\", c.\"maskLength\", a.rowid, a.\"byte1\", a.\"byte2\", a.\"byte3\", "
    "a.\"byte4\" FROM \"RLMTunnelCidr\" c LEFT JOIN \"RLMTunnelCidrAddress\" a ON a.rowid = c.\"address\" ";

void readBundle(Statement& s, Catalogue& catalogue) {
    BundleRow row;
    row.rowid = s.int64(0);
    auto owner = s.optionalInt64(1);
    row.position = s.int64(2);
    row.fields.id = s.int64(3);
    row.fields.identifier = s.optionalText(4);
    row.fields.name = s.optionalText(5);
    row.fields.type = s.optionalText(6);
    row.fields.smartAccessEnabled = s.optionalBool(7);
    if (owner) catalogue.childBundles[*owner].push_back(row.rowid);
    catalogue.bundles.emplace(row.rowid, std::move(row));
}

void readTechnology(Statement& s, Catalogue& catalogue) {
    TechnologyRow& row = catalogue.technologies.rows.emplace_back();
    row.rowid = s.int64(0);
    row.owner = s.int64(1);
    row.position = s.int64(2);
    row.fields.identifier = s.optionalText(3);
    row.fields.hostname = s.optionalText(4);
}

void readIp(Statement& s, Catalogue& catalogue) {
    IpRow& row = catalogue.ips.rows.emplace_back();
    row.rowid = s.int64(0);
    row.owner = s.int64(1);
    row.position = s.int64(2);
    row.fields.id = s.int64(3);
    row.fields.address = s.text(4);
    row.fields.version = s.int64(5);
    row.fields.serverKey = s.optionalText(6);
    row.fields.serverLocalIp = s.optionalText(7);
    row.fields.hostname = s.optionalText(8);
    if (!s.isNull(9)) {
        row.fields.location.emplace();
        row.fields.location->latitude = s.real(10);
        row.fields.location->longitude = s.real(11);
    }
}

void readCidr(Statement& s, Catalogue& catalogue) {
    CidrRow& row = catalogue.cidrs.rows.emplace_back();
    row.owner = s.int64(0);
    row.position = s.int64(1);
    row.fields.maskLength = s.optionalInt64(2);
    if (!s.isNull(3)) {
        row.fields.address.emplace();
        row.fields.address->byte1 = s.optionalInt64(4);
        row.fields.address->byte2 = s.optionalInt64(5);
        row.fields.address->byte3 = s.optionalInt64(6);
        row.fields.address->byte4 = s.optionalInt64(7);
    }
}

template <typename Reader>
void readAll(DatabaseConnection& connection, const std::string& sql, Catalogue& catalogue, Reader reader) {
    auto& select = connection.prepare(sql);
    while (select.step()) reader(select, catalogue);
    select.reset();
}

template <typename Reader>
void readOwned(DatabaseConnection& connection, const std::string& sql, int64_t owner, Catalogue& catalogue,
               Reader reader) {
    auto& select = connection.prepare(sql);
    select.bind(1, owner);
    while (select.step()) reader(select, catalogue);
    select.reset();
}

void sortChildren(Catalogue& catalogue) {
    for (auto& [owner, children] : catalogue.childBundles) {
        std::stable_sort(children.begin(), children.end(), [&](int64_t a, int64_t b) {
            return catalogue.bundles.at(a).position < catalogue.bundles.at(b).position;
        });
    }
    catalogue.technologies.order();
    catalogue.ips.order();
    catalogue.cidrs.order();
}

size_t rowEstimate(DatabaseConnection& connection, const char* table) {
    auto& select = connection.prepare(std::string("SELECT coalesce(max(rowid), 0) FROM \"") + table + "\"");
    size_t estimate = select.step() ? static_cast<size_t>(select.int64(0)) : 0;
    select.reset();
    return estimate;
}

void loadEverything(DatabaseConnection& connection, Catalogue& catalogue) {
    catalogue.bundles.reserve(rowEstimate(connection, "RLMServerBundle"));
    catalogue.technologies.rows.reserve(rowEstimate(connection, "RLMTechnology"));
    catalogue.ips.rows.reserve(rowEstimate(connection, "RLMTechnologyIp"));
    catalogue.cidrs.rows.reserve(rowEstimate(connection, "RLMTunnelCidr"));
    readAll(connection, kBundleColumns + "ORDER BY rowid", catalogue, readBundle);
    readAll(connection, kTechnologyColumns + "ORDER BY rowid", catalogue, readTechnology);
    readAll(connection, kIpColumns + "ORDER BY ip.rowid", catalogue, readIp);
    readAll(connection, kCidrColumns + "ORDER BY c.rowid", catalogue, readCidr);
}

// Loads the trees below the given bundles with a few indexed queries per bundle. Gives
// up (false) when the trees hold more bundles than a whole-table read would cost.
bool loadTrees(DatabaseConnection& connection, const std::vector<int64_t>& roots, Catalogue& catalogue) {
    constexpr size_t kMostBundles = 32;
    std::vector<int64_t> pending;
    {
        auto& select = connection.prepare(kBundleColumns + "WHERE rowid = ?");
        for (int64_t root : roots) {
            select.bind(1, root);
            if (select.step()) {
                readBundle(select, catalogue);
                pending.push_back(root);
            }
            select.reset();
        }
        // What owns a root is not part of the read; links between roots come back below.
        catalogue.childBundles.clear();
    }
    for (size_t next = 0; next < pending.size(); ++next) {
        if (catalogue.bundles.size() > kMostBundles) return false;
        int64_t bundle = pending[next];
        {
            auto& select = connection.prepare(kBundleColumns + "WHERE \"owner\" = ?");
            select.bind(1, bundle);
            while (select.step()) {
                int64_t child = select.int64(0);
                if (catalogue.bundles.count(child)) {
                    catalogue.childBundles[bundle].push_back(child);
                } else {
                    readBundle(select, catalogue);
                    pending.push_back(child);
                }
            }
            select.reset();
        }
        readOwned(connection, kTechnologyColumns + "WHERE \"owner\" = ?", bundle, catalogue, readTechnology);
        readOwned(connection,
                  kIpColumns + "WHERE ip.\"owner\" IN (SELECT rowid FROM \"RLMTechnology\" WHERE \"owner\" = ?)",
                  bundle, catalogue, readIp);
        readOwned(connection,
                  kCidrColumns +
                      "WHERE c.\"owner\" IN (SELECT ip.rowid FROM \"RLMTechnologyIp\" ip JOIN \"RLMTechnology\" t ON "
                      "ip.\"owner\" = t.rowid WHERE t.\"owner\" = ?)",
                  bundle, catalogue, readCidr);
    }
    return true;
}

// Copies the row, or moves it out when it is read only once.
template <typename T>
T take(T& value, bool consume) {
    return consume ? std::move(value) : value;
}

RLMTechnologyIp buildIp(Catalogue& catalogue, IpRow& row, bool consume) {
    RLMTechnologyIp ip = take(row.fields, consume);
    auto [first, last] = catalogue.cidrs.of(row.rowid);
    if (first != last) {
        ip.tunnelCidrs.reserve(static_cast<size_t>(last - first));
        for (auto* cidr = first; cidr != last; ++cidr) ip.tunnelCidrs.push_back(cidr->fields);
    }
    return ip;
}

RLMServerBundle buildBundle(Catalogue& catalogue, int64_t rowid, bool consume) {
    RLMServerBundle bundle = take(catalogue.bundles.at(rowid).fields, consume);
    auto [firstTech, lastTech] = catalogue.technologies.of(rowid);
    bundle.technologies.reserve(static_cast<size_t>(lastTech - firstTech));
    for (auto* techRow = firstTech; techRow != lastTech; ++techRow) {
        RLMTechnology technology = take(techRow->fields, consume);
        auto [firstIp, lastIp] = catalogue.ips.of(techRow->rowid);
        technology.ips.reserve(static_cast<size_t>(lastIp - firstIp));
        for (auto* ipRow = firstIp; ipRow != lastIp; ++ipRow) technology.ips.push_back(buildIp(catalogue, *ipRow, consume));
        bundle.technologies.push_back(std::move(technology));
    }
    if (auto children = catalogue.childBundles.find(rowid); children != catalogue.childBundles.end()) {
        bundle.bundles.reserve(children->second.size());
        for (int64_t child : children->second) bundle.bundles.push_back(buildBundle(catalogue, child, consume));
    }
    return bundle;
}

// True when some matched bundle lies inside the tree of another: its rows are read twice.
bool matchesNest(const Catalogue& catalogue, const std::vector<int64_t>& matched) {
    if (matched.size() < 2) return false;
    std::unordered_map<int64_t, int64_t> ownerOf;
    for (const auto& [owner, children] : catalogue.childBundles) {
        for (int64_t child : children) ownerOf[child] = owner;
    }
    std::unordered_map<int64_t, bool> isMatched;
    for (int64_t rowid : matched) isMatched[rowid] = true;
    for (int64_t rowid : matched) {
        for (auto it = ownerOf.find(rowid); it != ownerOf.end(); it = ownerOf.find(it->second)) {
            if (isMatched.count(it->second)) return true;
        }
    }
    return false;
}

struct Inserter {
    explicit Inserter(DatabaseConnection& c)
        : connection(c),
          bundle(c.prepare("INSERT INTO \"RLMServerBundle\" (\"id\", \"identifier\", \"name\", \"type\", "
                           "\"smartAccessEnabled\", \"owner\", \"position\") VALUES (?, ?, ?, ?, ?, ?, ?)")),
          technology(c.prepare("INSERT INTO \"RLMTechnology\" (\"owner\", \"position\", \"identifier\", \"hostname\") "
                               "VALUES (?, ?, ?, ?)")),
          ip(c.prepare("INSERT INTO \"RLMTechnologyIp\" (\"owner\", \"position\", \"id\", \"address\", \"version\", "
                       "\"location\", \"serverKey\", \"serverLocalIp\", \"hostname\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")),
          location(c.prepare("INSERT INTO \"RLMLocation\" (\"latitude\", \"longitude\") VALUES (?, ?)")),
          cidr(c.prepare("INSERT INTO \"RLMTunnelCidr\" (\"owner\", \"position\", \"address\", \"maskLength\") "
                         "VALUES (?, ?, ?, ?)")),
          address(c.prepare("INSERT INTO \"RLMTunnelCidrAddress\" (\"byte1\", \"byte2\", \"byte3\", \"byte4\") "
                            "VALUES (?, ?, ?, ?)")) {}

    // Writes straight from the service's models and binds their texts in place: building
    // (and freeing) a stored copy of the whole tree first, and SQLite's copy of every text
    // bound, were about a quarter of a replace's instructions. An absent id or version is
    // stored as 0, an absent address as "".
    void add(const clientapi::ServerBundle& b, std::optional<int64_t> owner, int64_t position) {
        bundle.bind(1, b.id.value_or(0)).bindBorrowed(2, b.identifier).bindBorrowed(3, b.name);
        bundle.bindBorrowed(4, b.type).bind(5, b.smartAccessEnabled).bind(6, owner).bind(7, position);
        bundle.run();
        int64_t bundleRow = connection.lastInsertRowId();
        if (b.technologies) {
            int64_t techPosition = 0;
            for (const auto& t : *b.technologies) {
                technology.bind(1, bundleRow).bind(2, techPosition++).bindBorrowed(3, t.identifier);
                technology.bindBorrowed(4, t.hostname);
                technology.run();
                int64_t techRow = connection.lastInsertRowId();
                if (!t.ips) continue;
                int64_t ipPosition = 0;
                for (const auto& i : *t.ips) addIp(i, techRow, ipPosition++);
            }
        }
        if (b.bundles) {
            int64_t childPosition = 0;
            for (const auto& child : *b.bundles) add(child, bundleRow, childPosition++);
        }
    }

    void addIp(const clientapi::TechnologyIp& i, int64_t owner, int64_t position) {
        std::optional<int64_t> locationRow;
        if (i.location) locationRow = locationRowOf(RLMLocation(*i.location));
        ip.bind(1, owner).bind(2, position).bind(3, i.id.value_or(0));
        ip.bindBorrowed(4, i.address ? std::string_view(*i.address) : std::string_view(""));
        ip.bind(5, i.version.value_or(0)).bind(6, locationRow);
        ip.bindBorrowed(7, i.serverKey).bindBorrowed(8, i.serverLocalIp).bindBorrowed(9, i.hostname);
        ip.run();
        if (!i.tunnelCidrs) return;
        int64_t ipRow = connection.lastInsertRowId();
        int64_t cidrPosition = 0;
        for (const auto& c : *i.tunnelCidrs) {
            std::optional<int64_t> addressRow;
            if (c.address) addressRow = addressRowOf(RLMTunnelCidrAddress(*c.address));
            cidr.bind(1, ipRow).bind(2, cidrPosition++).bind(3, addressRow).bind(4, c.maskLength);
            cidr.run();
        }
    }

    // A catalogue gives every server its own copy of its gateway's location (and of its
    // tunnel's address): one row per distinct value is written and the servers link to it.
    // Nothing changes or removes one of these rows alone (the catalogue is replaced whole),
    // so a row shared this way reads back as each server's own copy.
    int64_t locationRowOf(const RLMLocation& value) {
        std::pair key(std::bit_cast<uint64_t>(value.latitude), std::bit_cast<uint64_t>(value.longitude));
        if (auto found = locations.find(key); found != locations.end()) return found->second;
        location.bind(1, value.latitude).bind(2, value.longitude);
        location.run();
        return locations[key] = connection.lastInsertRowId();
    }

    int64_t addressRowOf(const RLMTunnelCidrAddress& value) {
        std::array key{value.byte1, value.byte2, value.byte3, value.byte4};
        if (auto found = addresses.find(key); found != addresses.end()) return found->second;
        address.bind(1, value.byte1).bind(2, value.byte2).bind(3, value.byte3).bind(4, value.byte4);
        address.run();
        return addresses[key] = connection.lastInsertRowId();
    }

    DatabaseConnection& connection;
    std::map<std::pair<uint64_t, uint64_t>, int64_t> locations;
    std::map<std::array<std::optional<int64_t>, 4>, int64_t> addresses;
    Statement& bundle;
    Statement& technology;
    Statement& ip;
    Statement& location;
    Statement& cidr;
    Statement& address;
};

} // namespace

clientapi::ServerBundle RLMServerBundle::toModel() const& { return RLMServerBundle(*this).toModel(); }

clientapi::ServerBundle RLMServerBundle::toModel() && {
    std::optional<std::vector<clientapi::Technology>> modelTechnologies;
    if (!technologies.empty()) {
        modelTechnologies.emplace();
        modelTechnologies->reserve(technologies.size());
        for (auto& technology : technologies) modelTechnologies->push_back(std::move(technology).toModel());
    }
    std::optional<std::vector<clientapi::ServerBundle>> modelBundles;
    if (!bundles.empty()) {
        modelBundles.emplace();
        modelBundles->reserve(bundles.size());
        for (auto& child : bundles) modelBundles->push_back(std::move(child).toModel());
    }
    return clientapi::ServerBundle(id, std::move(identifier), std::move(name), std::move(type), smartAccessEnabled,
                                   std::move(modelTechnologies), std::move(modelBundles));
}

namespace {

// The bundles of these rows, each with its tree; `narrow` lets a few small trees be read
// row by row instead of reading the whole catalogue.
std::vector<RLMServerBundle> bundlesOfRows(DatabaseConnection& connection, const std::vector<int64_t>& matched,
                                           bool narrow) {
    if (matched.empty()) return {};
    Catalogue catalogue;
    if (!narrow || !loadTrees(connection, matched, catalogue)) {
        catalogue = Catalogue();
        loadEverything(connection, catalogue);
    }
    sortChildren(catalogue);

    bool consume = !matchesNest(catalogue, matched);
    std::vector<RLMServerBundle> bundles;
    bundles.reserve(matched.size());
    for (int64_t rowid : matched) {
        if (catalogue.bundles.count(rowid)) bundles.push_back(buildBundle(catalogue, rowid, consume));
    }
    return bundles;
}

std::vector<int64_t> matchingRows(DatabaseConnection& connection, const std::string& sql, const Predicate* predicate) {
    std::vector<int64_t> matched;
    auto& select = connection.prepare(sql);
    if (predicate) predicate->bind(select);
    while (select.step()) matched.push_back(select.int64(0));
    select.reset();
    return matched;
}

} // namespace

std::vector<RLMServerBundle> RLMServerBundle::objects(DatabaseConnection& connection, const Predicate& predicate) {
    auto matched = matchingRows(connection,
                                "SELECT rowid FROM \"RLMServerBundle\"" +
                                    predicate.whereClause({"id", "identifier", "name", "type", "smartAccessEnabled"}) +
                                    " ORDER BY rowid",
                                &predicate);
    return bundlesOfRows(connection, matched, !predicate.empty());
}

std::vector<RLMServerBundle> RLMServerBundle::topLevel(DatabaseConnection& connection) {
    auto matched = matchingRows(connection, "SELECT rowid FROM \"RLMServerBundle\" WHERE \"owner\" IS NULL ORDER BY rowid",
                                nullptr);
    return bundlesOfRows(connection, matched, false);
}

void RLMServerBundle::add(DatabaseConnection& connection, const std::vector<clientapi::ServerBundle>& bundles) {
    Inserter inserter(connection);
    // Top-level bundles follow the ones already stored.
    int64_t position = 0;
    {
        auto& last = connection.prepare("SELECT coalesce(max(\"position\") + 1, 0) FROM \"RLMServerBundle\" WHERE \"owner\" IS NULL");
        if (last.step()) position = last.int64(0);
        last.reset();
    }
    for (const auto& bundle : bundles) inserter.add(bundle, std::nullopt, position++);
}

void RLMServerBundle::deleteAll(DatabaseConnection& connection) {
    // SQLite as Debian builds it zeroes every page a delete frees, and each zeroed page is
    // one more page written to the log (a third of a catalogue replace's writes and most of
    // its delete). The catalogue is the service's list of gateways and their public keys,
    // nothing private, and a replace writes the new catalogue over the freed pages in the
    // same transaction: here freed pages are left as they are, while what stays on pages in
    // use is still zeroed ("fast"). The connection's own setting comes back afterwards.
    std::string previous;
    {
        auto& current = connection.prepare("PRAGMA secure_delete");
        previous = current.step() ? current.text(0) : std::string("1");
        current.reset();
    }
    connection.exec("PRAGMA secure_delete = FAST");
    try {
        // Every row of these tables belongs to some bundle's tree.
        connection.exec(
            "DELETE FROM \"RLMTunnelCidrAddress\"; DELETE FROM \"RLMTunnelCidr\"; DELETE FROM \"RLMLocation\"; "
            "DELETE FROM \"RLMTechnologyIp\"; DELETE FROM \"RLMTechnology\"; DELETE FROM \"RLMServerBundle\";");
    } catch (...) {
        connection.exec("PRAGMA secure_delete = " + std::to_string(std::stoi(previous)));
        throw;
    }
    // PRAGMA takes no parameters; the value is the number SQLite itself gave.
    connection.exec("PRAGMA secure_delete = " + std::to_string(std::stoi(previous)));
}

} // namespace velmora
