// Cash register page: keying, summing and the receipt preview.
// Written for old engines too (no ES5 library calls), the page asks for IE7 mode.

var hlavicka = "";
var paticka = "";
// Set by the host; summing finds the column heading itself, since the host's count of header
// lines can differ from the lines the header text takes.
var hlavickadelka = 0;
var odsazeni = 0;
var uctenka_cislo = 0;
var uctenka_odeslano = 1;
var uctenka_secteno = 0;
var dic_popl = "";
var platce_dph = "0";
var oznaceni_provozovny;
var oznaceni_pokladny;
var nepokracovat = 0;
var nepridavat = 0;
var hlavickadic = 0;
var klavesnice = 1;
var cislofa = 0;
var pouzite_par_90 = 0;
var dph9021 = 0;
var dph9015 = 0;
var dph9010 = 0;
var dph900 = 0;
var csvdph0 = 0.00;
var csvdph10 = 0.00;
var csvdph15 = 0.00;
var csvdph21 = 0.00;
var csvdphzakl0 = 0.00;
var csvdphzakl10 = 0.00;
var csvdphzakl15 = 0.00;
var csvdphzakl21 = 0.00;
var trzba = " ";
var displejport = 0;
var kolikvratitint = 0;
var slevahodnota = 0;
var entrovano = 0;
var zaokr_dph_cel = 0;
var slevynastaveno = 0;
var odecitatdph = 0;
var zaokrouhlovat = 1;
var cteckasklad = 0;
// The VAT rates offered by role: basic, first and second reduced (when set), then 0; today's
// until the host sets the trader's.
var sazbydph = [21, 12, 0];
// 1 after a code the catalogue did not know: reading it again with the fields filled stores them.
var neznamykod = 0;
// Set by the CSV import's lines: a line the page refuses spoils the receipt instead of leaving it out.
var chybaimportu = "";

var RADEK = "\r\n";
var TEXT_PRICIST = "P\u0159i\u010d\u00edst DPH";
var TEXT_ODECIST = "Ode\u010d\u00edst DPH";
var TEXT_KC = "K\u010d";

// The host reads every command from the address the page navigates to; relative
// addresses do not resolve in a page served from "memory:".
// "Tisk", "EET" and "Součet, EET, tisk": while the host works on one, further taps of them are
// ignored, so a second tap never prints or registers the receipt again.
var PRIKAZY_PRODEJE = { "2": 1, "3": 1, "6": 1 };
var prodejbezi = 0;
var stavpred = null;

function poslikomand(prikaz) {
  if (PRIKAZY_PRODEJE[prikaz]) {
    if (prodejbezi) {
      return;
    }
    prodejbezi = 1;
    if (prikaz != "2") {
      stavpred = { druh: $("#stav").attr("class"), text: $("#stav").text() };
      stavevidence("prace", "Odes\u00edl\u00e1m\u2026");
    }
  }
  window.location.href = "memory:html.htm#" + prikaz;
}

// The host ends every sale command with this; a command that sent nothing leaves the state as
// it was before the tap.
function konecodesilani() {
  prodejbezi = 0;
  if (stavpred !== null && $("#stav").hasClass("prace")) {
    stavevidence(stavpred.druh, stavpred.text);
  }
  stavpred = null;
}

// The status line: "ok" registered, "fronta" waiting in the queue, "chyba" not registered,
// "prace" being sent, "nic" nothing to say. The receipt is scrolled to its end, where its
// codes are.
function stavevidence(druh, text) {
  $("#stav").attr("class", druh).text(text);
  if (druh != "prace") {
    var ucet = ucetprvek();
    ucet.scrollTop = ucet.scrollHeight;
  }
}

// Free text travels percent-encoded; the host decodes it, so "%" or "#" in a
// name survive. Separators ("|", ";") stay literal because the host splits on them.
function zakoduj(text) {
  return encodeURIComponent(String(text));
}

// --- Text layout -----------------------------------------------------------

function doplnvpravo(hodnota, sirka) {
  var text = String(hodnota);
  var zlom = odsazeni - 2;
  // An empty rest never breaks again, whatever the width (a column squeezed to nothing).
  if (text.length > sirka && zlom > 0 && text !== "") {
    return text.substring(0, zlom) + RADEK + doplnvpravo(text.substring(zlom), sirka);
  }
  while (text.length < sirka) {
    text += " ";
  }
  return text;
}

function doplnvlevo(hodnota, sirka) {
  var text = String(hodnota);
  while (text.length < sirka) {
    text = " " + text;
  }
  return text;
}

// Free text (header, footer, number, premises) in lines of at most odsazeni characters: a longer
// line breaks at its last space that fits, else within the word; without a width it stays.
function zalomradky(text) {
  var radky = String(text).split(/\r\n|\r|\n/);
  var vysledek = [];
  var i, radek, zlom;
  for (i = 0; i < radky.length; i++) {
    radek = radky[i];
    while (odsazeni > 0 && radek.length > odsazeni) {
      zlom = radek.lastIndexOf(" ", odsazeni);
      if (zlom <= 0) {
        vysledek.push(radek.substring(0, odsazeni));
        radek = radek.substring(odsazeni);
      } else {
        vysledek.push(radek.substring(0, zlom));
        radek = radek.substring(zlom + 1);
      }
    }
    vysledek.push(radek);
  }
  return vysledek.join(RADEK);
}

// What the trader must correct, shown under the entry fields until the next line is added.
function hlaseni(text) {
  $("#hlaseni").text(text).css("display", text === "" ? "none" : "block");
}

function dvemista(n) {
  return n < 10 ? "0" + n : String(n);
}

// --- The preview ---------------------------------------------------------------

function ucetprvek() {
  return document.getElementById("ucet");
}

// The <br> that Enter leaves at the very end of the preview: the engine shows it as no line
// of its own, it only lets the caret sit on the empty last line.
function jeotevreni(uzel) {
  return uzel !== null && uzel.nodeType == 1 && uzel.nodeName.toUpperCase() == "BR" &&
    uzel.parentNode === ucetprvek() && uzel.nextSibling === null;
}

// Everything goes in as text nodes, so "<" or "&" in an item never becomes markup.
function pripis(text) {
  var ucet = ucetprvek();
  if (jeotevreni(ucet.lastChild)) {
    ucet.removeChild(ucet.lastChild);
  }
  ucet.appendChild(document.createTextNode(text));
}

function nastavtext(text) {
  $("#ucet").empty();
  pripis(text);
}

// The preview as plain lines: the engine may leave <br>, <div> or no-break
// spaces behind after editing; each of them becomes what the user saw.
function ucettext() {
  var text = "";
  var novyradek = false;

  function konciradkem() {
    return text === "" || text.charAt(text.length - 1) == "\n";
  }
  function pridat(kus) {
    if (novyradek && !konciradkem()) {
      text += RADEK;
    }
    novyradek = false;
    text += kus;
  }
  function projdi(uzel) {
    var i, dite, jmeno;
    for (i = 0; i < uzel.childNodes.length; i++) {
      dite = uzel.childNodes[i];
      if (dite.nodeType == 3) {
        if (dite.nodeValue !== "") {
          pridat(dite.nodeValue);
        }
      } else if (dite.nodeType == 1) {
        jmeno = dite.nodeName.toUpperCase();
        if (jmeno == "BR") {
          if (!jeotevreni(dite)) {
            pridat(RADEK);
          }
        } else if (jmeno == "DIV" || jmeno == "P") {
          if (!konciradkem()) {
            novyradek = true;
          }
          projdi(dite);
          novyradek = true;
        } else {
          projdi(dite);
        }
      }
    }
  }

  projdi(ucetprvek());
  return text.replace(/\u00a0/g, " ");
}

function obsahuje(predek, uzel) {
  while (uzel) {
    if (uzel === predek) {
      return true;
    }
    uzel = uzel.parentNode;
  }
  return false;
}

function nicza(uzel, predek) {
  var zbytek = document.createRange();
  zbytek.setStartAfter(uzel);
  zbytek.setEnd(predek, predek.childNodes.length);
  return zbytek.toString() === "";
}

// Enter in the preview: a plain CR LF at the caret instead of the engine's own
// markup, so the receipt read back keeps one line per typed break.
function vlozzalomeni() {
  var ucet = ucetprvek();
  var vyber, rozsah, zlom;
  if (window.getSelection) {
    vyber = window.getSelection();
    zlom = document.createTextNode(RADEK);
    if (vyber.rangeCount > 0 && obsahuje(ucet, vyber.getRangeAt(0).startContainer)) {
      rozsah = vyber.getRangeAt(0);
      rozsah.deleteContents();
      rozsah.insertNode(zlom);
    } else {
      ucet.appendChild(zlom);
      rozsah = document.createRange();
    }
    // A break at the very end makes no new line of its own, so the caret would stay
    // on the old one. A last <br> opens that line without being a line of the receipt (a
    // second break would reach the paper); the engine drops it once something is typed there.
    if (nicza(zlom, ucet) && !jeotevreni(ucet.lastChild)) {
      ucet.appendChild(document.createElement("br"));
    }
    rozsah.setStartAfter(zlom);
    rozsah.collapse(true);
    vyber.removeAllRanges();
    vyber.addRange(rozsah);
  } else if (document.selection) {
    document.selection.createRange().text = RADEK;
  }
  entrovano = 1;
}

function prizpusobpismo() {
  var ucet = ucetprvek();
  var velikosti = [14, 12, 10];
  var i;
  for (i = 0; i < velikosti.length && ucet.scrollWidth > ucet.clientWidth; i++) {
    $(ucet).css("font-size", velikosti[i] + "px");
  }
}

// --- Receipt -------------------------------------------------------------------

function dalsicislo(cislouctenky) {
  var text = $.trim(String(cislouctenky));
  // A number the trader typed with other characters cannot be counted on.
  if (!/^-?[0-9]+$/.test(text)) {
    return cislouctenky;
  }
  return parseInt(text, 10) + 1;
}

// The column heading above the items. Every line of a receipt is at most odsazeni characters
// wide: the columns end at the width.
function zahlavi() {
  return doplnvpravo("Polo\u017eka", odsazeni - 16) + doplnvpravo("po\u010det", 6) +
    doplnvlevo("DPH", 3) + doplnvlevo(TEXT_KC, 7);
}

// The header as printed: the shop's lines, and its VAT number when they name none (the host
// sets hlavickadic then).
function hlavickatext() {
  var text = String(hlavicka);
  if (hlavickadic == 1 && dic_popl !== "") {
    text += RADEK + "DI\u010c: " + dic_popl;
  }
  return zalomradky(text);
}

// An item line: the text, quantity, VAT and amount, the amount ending at the width. An amount
// wider than its column takes its room from the text, a quantity wider than its column ends the
// line and leaves VAT and amount to the next one; a text too long for its column is broken.
function radekpolozky(text, pocet, dph, castka) {
  var konec = " " + doplnvlevo(dph, 2) + " " + doplnvlevo(castka, 6);
  var pocettext = String(pocet);
  var sirka = odsazeni - 5 - konec.length;
  if (pocettext.length > 4) {
    sirka = Math.min(sirka, odsazeni - 1 - pocettext.length);
  }
  return doplnvpravo(text, Math.max(sirka, 1)) + " " + doplnvpravo(pocettext, 4) + konec;
}

// Index of the first item line: right after the column heading, however many lines the header
// took (a header line can look like an item). Without the heading (edited away), right after
// the header and the empty line that the new receipt wrote.
function prvnipolozka(radky) {
  var hledane = $.trim(zahlavi().split(RADEK).pop());
  var i;
  for (i = radky.length - 1; i >= 0; i--) {
    if ($.trim(radky[i]) == hledane) {
      return i + 1;
    }
  }
  return hlavickatext().split(/\r\n|\r|\n/).length + 2;
}

// The host sets the trader's rates (sazby_dph): the rate buttons follow, the lowest reduced
// rate's button stays empty when there is only one reduced rate or none.
function nastavsazby(sazby) {
  var i, tlacitko;
  sazbydph = sazby;
  vynulujcsvdph();
  for (i = 1; i <= 3; i++) {
    tlacitko = $("#sazbadph" + i);
    if (i < sazby.length && sazby[i - 1] !== 0) {
      tlacitko.val(sazby[i - 1] + "%").css("visibility", "visible");
    } else {
      tlacitko.css("visibility", "hidden");
    }
  }
  $(".skladdph").val(sazby[0]);
}

function jesazba(text) {
  var i;
  for (i = 0; i < sazbydph.length; i++) {
    if (String(sazbydph[i]) === text) {
      return true;
    }
  }
  return false;
}

function vynulujcsvdph() {
  var i;
  for (i = 0; i < sazbydph.length; i++) {
    window["csvdph" + sazbydph[i]] = 0;
    window["csvdphzakl" + sazbydph[i]] = 0;
  }
}

function novauctenka() {
  var pole;
  $("#tlacdph").val(TEXT_PRICIST);
  odecitatdph = 0;
  vynulujcsvdph();
  entrovano = 0;
  slevahodnota = 0;
  trzba = " ";
  dph9021 = 0;
  dph9015 = 0;
  dph9010 = 0;
  dph900 = 0;
  cislofa = 1;
  nepridavat = 0;
  chybaimportu = "";
  hlaseni("");

  pole = $("#cislouctenky").val();
  if (pole !== "") {
    uctenka_cislo = pole;
  }
  // An unsent receipt leaves its number to the next one.
  if (uctenka_odeslano == 1) {
    uctenka_cislo = dalsicislo(uctenka_cislo);
  }
  uctenka_odeslano = 0;
  uctenka_secteno = 0;
  $("#cislouctenky").val(uctenka_cislo);

  nastavtext(hlavickatext() + RADEK + RADEK + zahlavi());

  if (displejport == 1) {
    poslikomand("totemnov");
  }
  prizpusobpismo();
}

function novauctenkapoukaz() {
  $("#vouchery").hide();
  novauctenka();
}

function pridejpolozku(text, pocet, dph, cena, vymazat) {
  var sazba, slevakus;
  // A line's amount is rounded once, to the haléř; a quick item's or an old caller's line that is
  // no number gives 0 rather than "NaN", which summing would leave out.
  var castka = penize.radek(pocet, cena);
  if (castka === null) {
    castka = 0;
  }
  if (penize.pocet(pocet) !== null) {
    pocet = penize.pocet(pocet);
  }
  if (nepridavat == 0) {
    if (pouzite_par_90 == 1) {
      // The sums go by role: basic, first reduced, second reduced rate, 0.
      sazba = parseInt(dph, 10);
      if (sazba === 0) {
        dph900 += castka;
      } else if (sazba == sazbydph[0]) {
        dph9021 += castka;
      } else if (sazba == sazbydph[1]) {
        dph9015 += castka;
      } else if (sazba == sazbydph[2]) {
        dph9010 += castka;
      }
      document.title = "rezim90-|" + dph9021 + "|" + dph9015 + "|" + dph9010 + "|" + dph900;
    }
    // Loose comparison on purpose: the host assigns the number, the page starts with a text.
    if (platce_dph == "0") {
      dph = "0";
    }
    pripis(RADEK + radekpolozky(text, pocet, dph, penize.text(castka)));
    if (slevahodnota > 0) {
      // The discount per piece is rounded first, then taken the quantity's times.
      slevakus = penize.radek({ cislice: -slevahodnota, mista: 2 }, cena);
      pripis(RADEK + radekpolozky("Sleva " + TEXT_KC + " " + slevahodnota + " %", pocet, dph,
        penize.text(penize.radek(pocet, { cislice: slevakus === null ? 0 : slevakus, mista: 2 }) || 0)));
    }
    if (vymazat == 1) {
      $(".polozka, .pocet, .dph, .castka").val("");
    }
    $(".polozka").focus();
  }
  if (displejport == 1) {
    poslikomand("totempol" + zakoduj(text) + "|" + zakoduj(penize.text(castka)));
  }
}

function pridejpolozku2(text, pocet, dph, cena) {
  $(".polozka").val(text);
  if ($(".pocet").val() === "") {
    $(".pocet").val(pocet);
  }
  $(".dph").val(dph);
  $(".castka").val(cena);
  $(".polozka").focus();
}

function vratdphtlacitko() {
  $("#tlacdph").val(TEXT_PRICIST);
  odecitatdph = 0;
}

function jeplatbafa(text) {
  return String(text).substring(0, 9) == "Platba fa";
}

// Why a keyed line cannot be added, naming its field; "" when it can.
function chybaradku(text, pocet, dph, cena) {
  if ($.trim(text) === "") {
    return "Vypl\u0148te polo\u017eku (n\u00e1zev zbo\u017e\u00ed).";
  }
  if (penize.cislo(pocet) === null) {
    return "Po\u010det \u201e" + pocet + "\u201c nen\u00ed \u010d\u00edslo (nap\u0159. 2 nebo 0,5).";
  }
  if (platce_dph != "0" && !jesazba($.trim(dph))) {
    return "DPH \u201e" + dph + "\u201c nen\u00ed nab\u00edzen\u00e1 sazba (" + sazbydph.join(", ") + " %).";
  }
  if (penize.cislo(cena) === null) {
    return "Cena \u201e" + cena + "\u201c nen\u00ed \u010d\u00edslo (nap\u0159. 24 nebo 24,50).";
  }
  if (penize.radek(pocet, cena) === null) {
    return "\u010c\u00e1stka \u0159\u00e1dku je p\u0159\u00edli\u0161 velk\u00e1.";
  }
  return "";
}

// zimportu: the line comes from the CSV import, where a refused line must stop the receipt.
function pridej(zimportu) {
  var text = $(".polozka").val();
  var pocet = $(".pocet").val();
  var dph = $(".dph").val();
  var cena, chyba;
  vratdphtlacitko();
  // The first OK only ends the typing of the invoice number.
  if (jeplatbafa(text) && cislofa == 1) {
    cislofa = 0;
    return;
  }
  cena = $(".castka").val();
  // An import line without a price adds nothing, as it always did.
  if (zimportu && cena === "") {
    return;
  }
  chyba = chybaradku(text, pocet, dph, cena);
  if (chyba !== "") {
    hlaseni(chyba);
    if (zimportu && chybaimportu === "") {
      chybaimportu = chyba;
    }
    return;
  }
  // An item keyed before any receipt, or after one that went out, starts a new one.
  if (ucettext() === "" || (nepridavat == 1 && uctenka_odeslano == 1)) {
    novauctenka();
  }
  hlaseni("");
  pridejpolozku(text, pocet, $.trim(dph), $.trim(cena).replace(/,/g, "."), 1);
}

function pridejcislo(cislice) {
  var text = $(".polozka").val();
  var pole;
  if (ucettext() === "") {
    pole = $("#cislouctenky");
  } else if (jeplatbafa(text) && cislofa == 1) {
    pole = $(".polozka");
  } else if (text !== "") {
    pole = $(".castka");
  } else {
    pole = $(".pocet");
  }
  pole.val(pole.val() + cislice);
}

function nastavdph(sazba) {
  $(".dph").val(sazba);
}

function plusminus() {
  var cena = $(".castka").val();
  $(".castka").val(cena.charAt(0) == "-" ? cena.substring(1) : "-" + cena);
}

function zmenpocet(o) {
  var pocet = penize.cislo($(".pocet").val());
  var mocnina = 1;
  var i;
  if (pocet === null) {
    pocet = { cislice: 0, mista: 0 };
  }
  for (i = 0; i < pocet.mista; i++) {
    mocnina *= 10;
  }
  $(".pocet").val(penize.pocet(String((pocet.cislice + o * mocnina) / mocnina)));
  $(".castka").focus();
}

function prictidph() {
  var cena = penize.cislo($(".castka").val());
  var sazba = parseInt($(".dph").val(), 10);
  if (cena === null || isNaN(sazba)) {
    hlaseni("Pro p\u0159i\u010dten\u00ed DPH vypl\u0148te cenu a sazbu DPH.");
    return;
  }
  if (odecitatdph == 0) {
    $(".castka").val(penize.text(penize.radek({ cislice: 100 + sazba, mista: 2 }, cena)));
    $("#tlacdph").val(TEXT_ODECIST);
    odecitatdph = 1;
  } else {
    $(".castka").val(penize.text(penize.deleno(penize.radek({ cislice: 100, mista: 0 }, cena), 100 + sazba)));
    $("#tlacdph").val(TEXT_PRICIST);
    odecitatdph = 0;
  }
}

function prepnizaokrouhleni() {
  if (zaokrouhlovat == 1) {
    zaokrouhlovat = 0;
    $("#tlaczaokr").val("Zaokr. vypnuto");
  } else {
    zaokrouhlovat = 1;
    $("#tlaczaokr").val("Zaokr. zapnuto");
  }
}

function umistipod(okno, tlacitko) {
  var bunka = tlacitko.parent();
  var poloha = tlacitko.offset();
  okno.css({
    top: (poloha.top + bunka.outerHeight() - 2) + "px",
    left: (poloha.left - 2) + "px",
    height: (2 * bunka.outerHeight()) + "px",
    width: bunka.outerWidth() + "px"
  });
}

function ukazslevy() {
  var okno = $("#slevy");
  if (okno.is(":visible")) {
    okno.hide();
    return;
  }
  if (slevynastaveno == 0) {
    umistipod(okno, $("#sleva"));
    slevynastaveno = 1;
  }
  okno.show();
}

function nastavslevu(procenta) {
  slevahodnota = procenta;
  $("#slevy").hide();
}

function ukazpoukazy() {
  var okno = $("#vouchery");
  if (okno.is(":visible")) {
    okno.hide();
    return;
  }
  umistipod(okno, $("#poukazy"));
  okno.show();
}

function vymazatradek() {
  var text, konec;
  vratdphtlacitko();
  hlaseni("");
  text = ucettext();
  if (text === "") {
    $("#cislouctenky").val("");
  } else if ($(".polozka").val() === "" && $(".pocet").val() === "" &&
      $(".dph").val() === "" && $(".castka").val() === "") {
    konec = text.lastIndexOf("\n");
    text = konec < 0 ? "" : text.substring(0, konec);
    if (text.charAt(text.length - 1) == "\r") {
      text = text.substring(0, text.length - 1);
    }
    nastavtext(text);
  } else {
    $(".polozka, .pocet, .dph, .castka").val("");
  }
}

// --- Summing -------------------------------------------------------------------

function radekdph(sazba, zaklad, dan) {
  return doplnvpravo("DPH " + sazba + "%", 10) + doplnvpravo(zaklad, 10) + " " +
    doplnvpravo(dan, odsazeni - 21) + RADEK;
}

// An amount an imported receipt gives (crowns, as the host writes them) as its text; a value
// beyond counting stays what it is, so that no recapitulation equals it and the check refuses it.
function importovana(hodnota) {
  var h = penize.halere(String(hodnota));
  return h === null ? String(hodnota) : penize.text(h);
}

function rekapitulace(sumy) {
  var sazby = sazbydph.slice(0).sort(function (a, b) { return a - b; });
  var text = RADEK + "DPH rekapitulace" + RADEK + doplnvpravo(" ", 10) + doplnvpravo("Brutto", 10) +
    " " + doplnvpravo("DPH", odsazeni - 21) + RADEK;
  var i, sazba, rozdeleni, zaklad, dan;
  for (i = 0; i < sazby.length; i++) {
    sazba = sazby[i];
    if (sumy[sazba] === 0) {
      continue;
    }
    rozdeleni = penize.dph(sumy[sazba], sazba, zaokr_dph_cel == 1);
    zaklad = penize.text(rozdeleni.zaklad);
    dan = penize.text(rozdeleni.dan);
    // Amounts given by an imported receipt win, once.
    if (window["csvdph" + sazba] > 0) {
      dan = importovana(window["csvdph" + sazba]);
      window["csvdph" + sazba] = 0;
    }
    if (window["csvdphzakl" + sazba] > 0) {
      zaklad = importovana(window["csvdphzakl" + sazba]);
      window["csvdphzakl" + sazba] = 0;
    }
    text += radekdph(sazba, zaklad, dan);
  }
  return text;
}

function secti() {
  var sumy = {};
  var celkem = 0;
  var radky, i, shoda, castka, zaokrouhleno, zaokrouhleni, zaokrtext, ted, text;

  for (i = 0; i < sazbydph.length; i++) {
    sumy[sazbydph[i]] = 0;
  }
  nepridavat = 1;
  if (entrovano == 1) {
    text = ucettext();
    // Breaks typed at the end would only leave empty lines above the sum.
    if (uctenka_secteno == 0) {
      text = text.replace(/[\r\n]+$/, "");
    }
    nastavtext(text);
  }
  if (uctenka_secteno != 0) {
    return;
  }
  uctenka_secteno = 1;
  nepokracovat = 0;

  radky = ucettext().split(/\r\n|\r|\n/);
  for (i = prvnipolozka(radky); i < radky.length; i++) {
    shoda = /([0-9]{1,2})\s+(-?[0-9\.]+)$/.exec($.trim(radky[i]));
    if (!shoda) {
      continue;
    }
    castka = penize.halere(shoda[2]);
    if (castka === null) {
      nepokracovat = 1;
      continue;
    }
    if (jesazba(shoda[1])) {
      sumy[shoda[1]] += castka;
    } else {
      nepokracovat = 1;
    }
    celkem += castka;
  }

  text = RADEK + doplnvpravo(" ", odsazeni - 15) + "---------------" + RADEK;
  if (chybaimportu !== "") {
    pripis(text + "Chyba na \u00fa\u010dtence." + RADEK + zalomradky(chybaimportu) + RADEK + "Vytvo\u0159te \u00fa\u010dtenku znovu." + RADEK);
    return;
  }
  if (nepokracovat == 1) {
    pripis(text + "Chyba na \u00fa\u010dtence." + RADEK + "Vytvo\u0159te \u00fa\u010dtenku znovu." + RADEK);
    return;
  }

  text += doplnvpravo("Sou\u010det " + TEXT_KC, 12) + doplnvlevo(penize.text(celkem), odsazeni - 12) + RADEK;
  if (zaokrouhlovat == 1) {
    zaokrouhleno = penize.nakoruny(celkem);
    zaokrouhleni = zaokrouhleno - celkem;
    zaokrtext = penize.text(zaokrouhleno);
    text += doplnvpravo("Zaokrouhlen\u00ed", 12) + doplnvlevo(penize.text(zaokrouhleni), odsazeni - 12) + RADEK;
  } else {
    zaokrouhleni = 0;
    zaokrtext = penize.text(celkem);
  }
  text += doplnvpravo("Celkem " + TEXT_KC, 12) + doplnvlevo(zaokrtext, odsazeni - 12) + RADEK;
  trzba = zaokrtext;

  if (platce_dph == "1" && pouzite_par_90 == 0) {
    sumy[0] += zaokrouhleni;
    text += rekapitulace(sumy);
  }

  ted = new Date();
  text += RADEK + zalomradky("\u010c\u00edslo \u00fa\u010dtenky" + ": " + uctenka_cislo) + RADEK +
    "Datum: " + ted.getDate() + "." + (ted.getMonth() + 1) + "." + ted.getFullYear() + " " +
    ted.getHours() + ":" + dvemista(ted.getMinutes()) + ":" + dvemista(ted.getSeconds()) + RADEK;
  pripis(text);
  pripis(zalomradky(paticka));

  if (displejport == 1) {
    poslikomand("totemcel" + zakoduj(trzba));
  }
}

// --- EET results (called by the host) -----------------------------------------

function pridejfik(text) {
  pripis(text);
}

function pridejpkp(text) {
  pripis("pkp:" + RADEK + text);
}

function pridejbkp(text) {
  pripis(RADEK + text + zalomradky("Provozovna: " + oznaceni_provozovny) + RADEK +
    zalomradky("Pokladna: " + oznaceni_pokladny) + RADEK + "Re\u017eim tr\u017eby: b\u011b\u017en\u00fd" + RADEK);
}

function vymenitdatum(datum) {
  var text = ucettext();
  var novy = text.replace(/Datum:[0-9\. ]+[0-9:]+/g, function () {
    return "Datum: " + datum;
  });
  if (novy !== text) {
    nastavtext(novy);
  }
}

// --- Change to give ------------------------------------------------------------

function spocitejvratit() {
  var prijato = penize.halere($("#prijato").val());
  var celkem = penize.halere($("#cenacelkem").text());
  var vratit = prijato === null || celkem === null ? -1 : prijato - celkem;
  $("#vratit").text(vratit >= 0 ? penize.text(vratit) : "");
}

function kolikvratit() {
  if (kolikvratitint != 1) {
    return;
  }
  $("#cenacelkem").text(trzba);
  if (String(trzba).length > 1) {
    $("#prijato").val("");
    $("#vratit").text("");
    $("#kolikvratit2, #kolikvratit3").show();
    klavesnice = 2;
  }
}

function pridejcislo2(znak) {
  var prijato = $("#prijato");
  prijato.val(prijato.val() + znak);
  spocitejvratit();
  prijato.focus();
}

function vymazat2() {
  $("#prijato").val("");
  $("#vratit").text("");
  $("#prijato").focus();
}

function pridej2() {
  var vratit = $("#vratit").text();
  $("#kolikvratit2, #kolikvratit3").hide();
  klavesnice = 1;
  if (displejport == 1 && vratit !== "") {
    poslikomand("totemvra" + zakoduj(vratit));
  }
}

// --- Keyboard ------------------------------------------------------------------

var ZAMENA_KODU = {
  188: 44, 109: 45, 190: 46, 191: 47, 192: 96, 220: 92, 222: 39,
  221: 93, 219: 91, 173: 45, 187: 61, 186: 59, 189: 45
};
var SE_SHIFTEM = {
  96: "~", 45: "_", 61: "+", 91: "{", 93: "}", 92: "|", 59: ":", 39: "\"", 44: "<", 46: ">", 47: "?"
};

// Character of a key code as a US keyboard gives it; used when a key pressed
// outside the amount field has to land in it.
function znakklavesy(kod, shift) {
  if (ZAMENA_KODU.hasOwnProperty(kod)) {
    kod = ZAMENA_KODU[kod];
  }
  if (!shift && kod >= 65 && kod <= 90) {
    return String.fromCharCode(kod + 32);
  }
  if (shift && kod >= 48 && kod <= 57) {
    return String.fromCharCode(kod);
  }
  if (shift && SE_SHIFTEM.hasOwnProperty(kod)) {
    return SE_SHIFTEM[kod];
  }
  if (kod >= 96 && kod <= 105) {
    return String.fromCharCode(kod - 48);
  }
  return String.fromCharCode(kod);
}

function jeupravitelny(prvek) {
  return $(prvek).is("input:text") || obsahuje(ucetprvek(), prvek);
}

function klavesadolu(udalost) {
  var kod = udalost.which;
  var cil = udalost.target;
  var prijato = document.getElementById("prijato");

  if (klavesnice == 2) {
    if (kod == 13) {
      udalost.preventDefault();
      pridej2();
      return;
    }
    if (document.activeElement === prijato) {
      spocitejvratit();
      return;
    }
    // Keys without a character (Shift, Ctrl, Tab...) type nothing.
    if (prijato.value === "" && kod >= 32) {
      prijato.value += znakklavesy(kod, udalost.shiftKey);
      spocitejvratit();
      udalost.preventDefault();
    }
    prijato.focus();
    return;
  }

  if (klavesnice == 0) {
    if (kod == 13) {
      enterveokne(cil, udalost);
    }
    return;
  }
  if (klavesnice != 1) {
    return;
  }
  if (!jeupravitelny(cil)) {
    $(".polozka").focus();
    return;
  }
  if (kod != 13) {
    return;
  }
  if ($(cil).hasClass("castka")) {
    udalost.preventDefault();
    pridej();
  } else if ($(cil).hasClass("dph")) {
    udalost.preventDefault();
    $(".castka").focus();
  } else if ($(cil).hasClass("pocet")) {
    udalost.preventDefault();
    $(".dph").focus();
  } else if ($(cil).hasClass("polozka")) {
    udalost.preventDefault();
    $(".pocet").focus();
  } else if (obsahuje(ucetprvek(), cil)) {
    udalost.preventDefault();
    vlozzalomeni();
  }
}

function klavesanahoru(udalost) {
  if (klavesnice != 2) {
    return;
  }
  if (udalost.which == 13) {
    pridej2();
  }
  $("#prijato").focus();
  spocitejvratit();
}

// --- Reader --------------------------------------------------------------------

function ctecka(text, pocet, dph, cena, skladem, kategorie) {
  var sklad = cteckasklad == 1;
  var pole = sklad ? [".skladpolozka", ".skladpocet", ".skladdph", ".skladcastka"] :
    [".polozka", ".pocet", ".dph", ".castka"];
  var hodnoty = [];
  var vyplneno = true;
  var i;
  for (i = 0; i < pole.length; i++) {
    hodnoty[i] = $(pole[i]).val();
    if (hodnoty[i] === "") {
      vyplneno = false;
    }
  }
  // A known code fills the fields; only an unknown code read again after its fields were keyed
  // (the learning loop) hands them to the host to store.
  if (text !== "" && text !== undefined) {
    neznamykod = 0;
    $(pole[0]).val(text);
    $(pole[1]).val(pocet);
    $(pole[2]).val(dph);
    $(pole[3]).val(cena);
    if (sklad) {
      $(".skladskladem").val(skladem);
      $(".skladkategorie").val(kategorie);
    }
    if (!jesazba(String(dph))) {
      hlaseni("Zbo\u017e\u00ed \u201e" + text + "\u201c m\u00e1 v katalogu sazbu DPH " + dph +
        " %, kterou pokladna u\u017e nenab\u00edz\u00ed. Opravte sazbu v poli DPH a zbo\u017e\u00ed v katalogu.");
    }
  } else if (vyplneno && neznamykod == 1) {
    neznamykod = 0;
    if (sklad) {
      hodnoty.push($(".skladskladem").val(), $(".skladkategorie").val());
    } else {
      hodnoty.push(skladem === undefined ? "" : skladem, kategorie === undefined ? "" : kategorie);
    }
    document.title = "ctecka-|" + hodnoty.join("|");
  } else {
    neznamykod = 1;
    $(pole[0]).focus();
  }
}

// --- Printer selector, menu and overlays ----------------------------------------

function pridejtiskarnu(nazev) {
  return $("<option></option>").val(nazev).text(nazev).appendTo("#tiskarny");
}

function pridejtiskarnu2(nazev) {
  pridejtiskarnu(nazev).prop("selected", true);
}

function hornimenu() {
  $("#hornimenu").show();
  $("#hornimenu2").hide();
}

function zavrimenu() {
  $("#hornimenu > li").removeClass("otevreno");
}

// A tap or click on a menu's name opens it (a second one closes it); a choice in it, or a tap
// anywhere else, closes it, so that it never stays over the box it opened.
function klikmenu(udalost) {
  var nazev = $(udalost.target).closest("#hornimenu > li > a");
  var otevreno;
  if (nazev.length === 0) {
    zavrimenu();
    return;
  }
  otevreno = nazev.parent().hasClass("otevreno");
  zavrimenu();
  if (!otevreno) {
    nazev.parent().addClass("otevreno");
  }
}
$(document).on("click", klikmenu);

// True while the preview holds items of a receipt that was neither sent nor printed.
function rozpracovana() {
  var radky, i;
  if (uctenka_odeslano == 1) {
    return false;
  }
  radky = ucettext().split(/\r\n|\r|\n/);
  for (i = prvnipolozka(radky); i < radky.length; i++) {
    if ($.trim(radky[i]) !== "") {
      return true;
    }
  }
  return false;
}

function stavpokladny() {
  $("#pocatecni_stav2, #pocatecni_stav").show();
  klavesnice = 0;
  $("#pocatecnikc").focus();
}

function zobrazitstav() {
  poslikomand("stav;" + zakoduj($("#pocatecnikc").val()) + "|" + zakoduj($("#datumden").val()));
}

function zavritstav() {
  klavesnice = 1;
  $("#pocatecni_stav2, #pocatecni_stav").hide();
}

// --- Day close, receipt copy, accountant's export ---------------------------

function dnesni() {
  var ted = new Date();
  return ted.getDate() + "." + (ted.getMonth() + 1) + "." + ted.getFullYear();
}

function otevriokno(okno, pole) {
  $("#" + okno + " .potvrzeni").text("").hide();
  $("#" + okno + "2, #" + okno).show();
  klavesnice = 0;
  $("#" + pole).focus();
}

function zavriokno(okno) {
  klavesnice = 1;
  $("#" + okno + "2, #" + okno).hide();
}

// What the box's button did, told in the box (the host calls it): a sale is never held by a
// box that waits for its OK.
function potvrzeni(okno, text) {
  $("#" + okno + " .potvrzeni").text(text).show();
}

// Enter in a box's field runs the box's button (a focused button takes Enter itself).
function enterveokne(cil, udalost) {
  var okno = $(cil).closest(".okno");
  if ($(cil).is(":button")) {
    return;
  }
  if (okno.length === 0) {
    okno = $(".okno:visible").first();
  }
  if (okno.find("input.potvrdit").length === 0) {
    return;
  }
  udalost.preventDefault();
  okno.find("input.potvrdit").first().click();
}

// The till's day close, or with obchod the whole shop's (one overlay for both).
var uzaverkaprikaz = "uzaverka";

// The day close starts from what the cash state box holds, else today.
function ukazuzaverku(obchod) {
  uzaverkaprikaz = obchod ? "uzaverkaobchodu" : "uzaverka";
  $("#uzaverka h2").text(obchod ? "Uz\u00e1v\u011brka obchodu" : "Uz\u00e1v\u011brka dne");
  $("#uzaverkakc").val($("#pocatecnikc").val());
  $("#uzaverkaden").val($("#datumden").val() || dnesni());
  otevriokno("uzaverka", "uzaverkakc");
}

function tiskuzaverky() {
  $("#uzaverka .potvrzeni").text("").hide();
  poslikomand(uzaverkaprikaz + ";" + zakoduj($("#uzaverkakc").val()) + "|" + zakoduj($("#uzaverkaden").val()));
}

function ukazkopii() {
  $("#kopiecislo").val("");
  otevriokno("kopieuctenky", "kopiecislo");
}

function tiskkopie() {
  $("#kopieuctenky .potvrzeni").text("").hide();
  poslikomand("kopie" + zakoduj($("#kopiecislo").val()));
}

// The current month up to today, the accountant's usual period.
function ukazexport() {
  var ted = new Date();
  $("#exportod").val("1." + (ted.getMonth() + 1) + "." + ted.getFullYear());
  $("#exportdo").val(dnesni());
  otevriokno("exportucetni", "exportod");
}

function ulozexport() {
  $("#exportucetni .potvrzeni").text("").hide();
  poslikomand("export;" + zakoduj($("#exportod").val()) + "|" + zakoduj($("#exportdo").val()));
}

function ukazkategorie() {
  $("#polozky").hide();
  $("#kategorie").show();
  klavesnice = 0;
  $("#kategorieseznam").focus();
}

function vyberkategorii() {
  var vybrana = $("#kategorieseznam option:selected");
  $("#nazevkategorie").val(vybrana.text());
  $("#cislokategorie").val(vybrana.val());
}

function novakategorie() {
  $("<option></option>").val("0").appendTo("#kategorieseznam").prop("selected", true);
  vyberkategorii();
}

function ulozkategorii() {
  var nazev = $("#nazevkategorie").val();
  $("#kategorieseznam option:selected").text(nazev);
  poslikomand("kategorie|" + zakoduj(nazev) + "|" + zakoduj($("#cislokategorie").val()));
}

function smazkategorii() {
  $("#kategorieseznam option:selected").remove();
}

function zavrikategorie() {
  klavesnice = 1;
  $("#kategorie").hide();
}

function ukazpolozky() {
  cteckasklad = 1;
  $("#kategorie").hide();
  $("#polozky").show();
  klavesnice = 0;
  $(".skladpolozka").focus();
}

function novapolozka() {
  $("#skladseznam option:selected").prop("selected", false);
  $(".skladpolozka, .skladpocet, .skladkategorie, .skladcastka, .skladskladem").val("");
  $(".skladdph").val("21");
  $(".skladpolozka").focus();
}

function ulozpolozku() {
  var nazev = $(".skladpolozka").val();
  var vybrana = $("#skladseznam option:selected");
  if (vybrana.length === 0) {
    vybrana = $("<option></option>").appendTo("#skladseznam").prop("selected", true);
  }
  vybrana.text(nazev).val(nazev);
}

function smazpolozku() {
  $("#skladseznam option:selected").remove();
}

function zavripolozky() {
  cteckasklad = 0;
  klavesnice = 1;
  $("#polozky").hide();
}

// --- Layout --------------------------------------------------------------------

function vyskaucetu() {
  $("#ucet").height($("#tabulka").height() - $("#tabulka1").height() - $("#stav").outerHeight(true) - 14);
}

function zvetsit(procenta) {
  var pismo = 0, sirka = 0, vyska = 0;
  $(":button").each(function () {
    var tlacitko = $(this);
    pismo = Math.round(parseFloat(tlacitko.css("font-size")) * procenta / 100);
    sirka = Math.round(parseFloat(tlacitko.css("width")) * procenta / 100);
    vyska = Math.round(parseFloat(tlacitko.css("height")) * procenta / 100);
    tlacitko.css({ "font-size": pismo + "px", width: sirka + "px", height: vyska + "px" });
  });
  $("#hornimenu").css("font-size", pismo + "px");
  $("#hornimenu, #hornimenu a").css("height", vyska + "px");
  $("#hornimenu a").css({ width: sirka + "px", "line-height": vyska + "px" });
  $("#hornimenu ul").css("width", sirka + "px");
  vyskaucetu();
}

function rozliseni() {
  var pomer;
  if (!screen.deviceXDPI || !screen.logicalXDPI) {
    return;
  }
  pomer = Math.round(screen.deviceXDPI / screen.logicalXDPI * 100) / 100;
  if (pomer != 1) {
    poslikomand("rozliseni100");
  }
}

// Only IE reports document modes; other engines need neither the warning nor command 5.
function rezimdokumentu() {
  if (typeof document.documentMode != "number") {
    return;
  }
  if (document.documentMode < 7) {
    alert("Program pro sve fungovani potrebuje alespon Internet explorer 7");
  } else if (document.documentMode > 7) {
    poslikomand("5");
  }
}

$(function () {
  nastavsazby(sazbydph);
  rezimdokumentu();
  vyskaucetu();
  $("#tabulkapaticka").width($("#prvnisloupec").width());

  $("#tiskarny").change(function () {
    poslikomand("tisk" + zakoduj($(this).val()));
  });
  $("#nasirku").change(function () {
    poslikomand((this.checked ? "nasirkua" : "nasirkun") + this.value);
  });
  $("#tiskpdf").change(function () {
    poslikomand((this.checked ? "pdftiska" : "pdftiskn") + this.value);
  });
  $("#okrtisk").change(function () {
    poslikomand((this.checked ? "okrtiska" : "okrtiskn") + this.value);
  });
  $("#kategorieseznam").change(vyberkategorii);
  $(window).resize(rozliseni);
  $(document).keydown(klavesadolu).keyup(klavesanahoru);
});
