#pragma once
#include "core/page_bridge.h"
#include "core/user_dialogs.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace soci {
class session;
}

namespace nobrel::storage {

/// The statement that creates the catalogue's table, exactly as existing catalogues have it.
inline constexpr const char* create_goods_table =
    "create table if not exists zbozi(id INTEGER PRIMARY KEY AUTOINCREMENT, carovy_kod VARCHAR(100), "
    "popis_zbozi VARCHAR(100), cena_zbozi VARCHAR(100), mnozstvi_zbozi VARCHAR(100), dph_zbozi VARCHAR(100), "
    "skladem_zbozi VARCHAR(100), skladem_kategorie VARCHAR(100));";

/// The lookup of a scanned code: LIKE with the code bound and its own wildcards escaped.
inline constexpr const char* goods_lookup_query =
    "SELECT popis_zbozi, cena_zbozi, mnozstvi_zbozi, dph_zbozi, skladem_zbozi, skladem_kategorie FROM zbozi "
    "WHERE carovy_kod LIKE :code ESCAPE '\\'";

/// One item as the page shows it: item text, quantity, VAT rate, unit price, stock, category
/// (the order of the page's ctecka call and of the "ctecka-" title message).
using GoodsFields = std::array<std::string, 6>;

/// The code as a LIKE pattern that matches only itself: "\", "%" and "_" get a backslash.
std::string like_pattern_of(const std::string& code);

/// The goods catalogue zbozi.sqlite (SQLite through SOCI), on a connection of its own that is
/// open for the whole run and used on the main thread only.
///
/// Text is stored in windows-1250, as in the catalogues of existing installations, and every value
/// is bound. Nothing here throws: a lookup that fails counts as an unknown code; a store that
/// fails for good is reported to the trader.
class GoodsCatalogue {
public:
    /// Opens the file, creating an empty one when missing; the table comes with zalozzbozi.
    GoodsCatalogue(std::filesystem::path file, UserDialogs& dialogs);
    ~GoodsCatalogue();
    GoodsCatalogue(const GoodsCatalogue&) = delete;
    GoodsCatalogue& operator=(const GoodsCatalogue&) = delete;

    /// Creates the table when missing, and the index that lets a scan find its code without
    /// reading the whole table (also in catalogues created without it).
    void zalozzbozi();

    /// The item stored under the code; nullopt when there is none or its item text is empty.
    /// With several rows for the code the last one returned wins.
    std::optional<GoodsFields> find(const std::string& code);

    /// Looks the code up and hands the result to the page with one ctecka(…) call: the item's
    /// six values, or six empty texts for an unknown code. True when the code is known.
    bool najdizbozi(const std::string& code, PageBridge& page);

    /// Stores the keyed item under poslednikod: every row of that code is replaced by one row.
    /// A catalogue without the stock columns gets them on the way.
    void ulozzbozi(const std::string& poslednikod, const GoodsFields& fields);

private:
    bool open();
    void open_or_throw();

    std::filesystem::path file_;
    UserDialogs& dialogs_;
    std::unique_ptr<soci::session> session_;
    bool told_unopened_ = false;
};

/// The page call that hands an item (or six empty texts) to the page.
std::string ctecka_call(const GoodsFields& fields);

}  // namespace nobrel::storage
