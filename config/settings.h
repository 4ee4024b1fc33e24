#pragma once
#include "core/vat_rates.h"

#include <array>
#include <chrono>
#include <string>

namespace nobrel::config {

/// The host settings: one value per configuration key, with the start values the program has
/// before konfigurace.ini is read. Set by the start-up run and by page commands, read everywhere.
struct Settings {
    std::string tiskarna;           ///< printer: a system printer, or a choice text standing for the two below
    int sirkaradku = 0;             ///< receipt line width in characters
    std::string dic_popl;           ///< trader's VAT number
    std::string jinapolozka;        ///< extra attributes of the EET request (apostrophes already double quotes)
    std::string platce_dph;         ///< "1" for a VAT payer
    std::string certifikat_soubor;  ///< PKCS #12 file of the trader
    std::string certifikat_heslo;   ///< its password: never shown, logged or written
    std::string brana_eet;          ///< EET gateway address
    std::string brana_ca;           ///< PEM file of the authorities trusted for the gateway; empty: the system's
    std::string id_provoz;          ///< premises number
    std::string id_pokl;            ///< till identifier
    std::string prefix_uctenky;     ///< stored with every receipt in the journal
    bool testovaci_odeslani = false;  ///< every request is a verification message
    int okno_sirka = 0;             ///< main window width, used with okno_vyska
    int okno_vyska = 0;             ///< main window height
    int tiskvelikost = 0;           ///< printout font size; 0 keeps the default
    bool vedlesebe = false;         ///< two copies side by side
    int kodovani = 0;               ///< code page of printer bytes; 0 = no conversion
    bool nasirku = false;           ///< landscape printing
    bool tiskpdf = false;           ///< PDF copy of every printed receipt
    bool okrtisk = false;           ///< printing with margins
    std::string velikostpisma = "0";  ///< font size of the preview in em; "0" = automatic
    bool pouzite_par_90 = false;    ///< used-goods mode of the VAT check
    std::string prikaz_tisk;        ///< command line run after every print
    bool jednoduchy_rezim = false;  ///< simple mode: sjetina.txt keeps the last printed number
    std::string usbtisk;            ///< bytes after a USB print, decimal numbers separated by spaces
    std::string displejport;        ///< serial port of the customer display ("COM" + number); empty: none
    int ctecka_com = 0;             ///< serial barcode reader port number
    std::string ctecka_usb;         ///< text in the USB barcode reader's product string
    bool ctecka_vlozit = false;     ///< type scanned digits into another focused application
    VatRates sazby_dph;             ///< the VAT rates offered; 21, 12 and 0 unless set
    /// How long a sale's own post waits for the gateway before its receipt is printed with PKP
    /// and BKP and queued.
    std::chrono::milliseconds limit_odeslani{2000};

    std::string print_to_file_target = "vystup.txt";  ///< where "Tisk do souboru" prints
    std::string detected_printer = "{}";              ///< USB device path or "COMn" found by detection
    double screen_dpi = 0;                            ///< horizontal resolution of the screen
    std::array<double, 4> par90_amounts{};            ///< par. 90 amounts in crowns: basic, first and second reduced rate, 0 %
};

}  // namespace nobrel::config
