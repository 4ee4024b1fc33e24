// Money rules of the page, the same as the host's (core/money.h). Every amount is a whole number
// of haléře; a line's amount (quantity × unit price) is rounded once, to the haléř, half away
// from zero; VAT of a price including VAT follows the law: base = round(gross / (1 + rate)),
// VAT = gross - base, so the parts always add up and a return is the exact negative of a sale.
// Written for old engines too (no ES5 library calls).

var penize = (function () {
  // Beyond this a product of digits is no longer exact in a double.
  var NEJVIC = 9007199254740991;
  var NEJVETSICASTKA = 900000000000000;

  function mocnina(n) {
    var v = 1;
    while (n-- > 0) {
      v *= 10;
    }
    return v;
  }

  // a / b (b > 0) to a whole number, half away from zero; exact while a is a safe integer.
  function deleno(a, b) {
    var zaporne = a < 0;
    var x = zaporne ? -a : a;
    var q = Math.floor(x / b);
    var zbytek = x - q * b;
    if (zbytek < 0) {
      q -= 1;
      zbytek += b;
    } else if (zbytek >= b) {
      q += 1;
      zbytek -= b;
    }
    if (2 * zbytek >= b) {
      q += 1;
    }
    return zaporne ? -q : q;
  }

  // A number as the trader writes it: a decimal comma or full stop, spaces between thousands
  // ("1 500,50"); {cislice, mista} (digits and decimal places), or null for anything else.
  function cislo(text) {
    var t = String(text).replace(/\u00a0/g, " ").replace(/^\s+|\s+$/g, "");
    var m = /^([+-]?)(\d{1,3}(?: \d{3})+|\d*)(?:[.,](\d*))?$/.exec(t);
    var cele, desetinne, cislice;
    if (!m) {
      return null;
    }
    cele = m[2].replace(/ /g, "");
    desetinne = m[3] === undefined ? "" : m[3];
    if (cele === "" && desetinne === "") {
      return null;
    }
    cislice = (cele + desetinne).replace(/^0+/, "");
    if (cislice.length > 15) {
      return null;
    }
    return { cislice: (m[1] == "-" ? -1 : 1) * (cislice === "" ? 0 : parseInt(cislice, 10)), mista: desetinne.length };
  }

  // value / 10^mista rounded to haléře.
  function nahalere(hodnota, mista) {
    var v = mista <= 2 ? hodnota * mocnina(2 - mista) : deleno(hodnota, mocnina(mista - 2));
    return Math.abs(v) > NEJVETSICASTKA ? null : v;
  }

  // An amount text in haléře ("12,50" is 1250), or null when it is no number.
  function halere(text) {
    var c = cislo(text);
    return c === null ? null : nahalere(c.cislice, c.mista);
  }

  // Quantity × unit price (texts or parsed numbers) in haléře, rounded once; null when either is
  // no number or the product is too large to count exactly.
  function radek(pocet, cena) {
    var p = typeof pocet == "object" ? pocet : cislo(pocet);
    var c = typeof cena == "object" ? cena : cislo(cena);
    var soucin;
    if (p === null || c === null) {
      return null;
    }
    soucin = p.cislice * c.cislice;
    if (Math.abs(soucin) > NEJVIC) {
      return null;
    }
    return nahalere(soucin, p.mista + c.mista);
  }

  // The law's split of a gross amount at a rate in per cent: {zaklad, dan} in haléře. With
  // nakoruny (zaokr_dph_cel) the VAT is rounded to whole crowns and the base is the rest.
  function dph(brutto, sazba, nakoruny) {
    var zaklad, dan;
    sazba = Number(sazba);
    if (sazba === 0) {
      return { zaklad: brutto, dan: 0 };
    }
    if (nakoruny) {
      dan = deleno(brutto * sazba, (100 + sazba) * 100) * 100;
      return { zaklad: brutto - dan, dan: dan };
    }
    zaklad = deleno(brutto * 100, 100 + sazba);
    return { zaklad: zaklad, dan: brutto - zaklad };
  }

  // Cash rounding: to whole crowns, half away from zero.
  function nakoruny(h) {
    return deleno(h, 100) * 100;
  }

  // "-12.30": two decimals, a full stop, no thousands separator.
  function text(h) {
    var zaporne = h < 0;
    var x = zaporne ? -h : h;
    var setiny = x % 100;
    return (zaporne ? "-" : "") + Math.floor(x / 100) + "." + (setiny < 10 ? "0" : "") + setiny;
  }

  // A quantity as it stands on the receipt: a full stop, no spaces ("0,5" is "0.5").
  function pocet(text) {
    var c = cislo(text);
    var t, cele;
    if (c === null) {
      return null;
    }
    t = String(Math.abs(c.cislice));
    while (t.length <= c.mista) {
      t = "0" + t;
    }
    cele = t.substring(0, t.length - c.mista);
    return (c.cislice < 0 ? "-" : "") + cele + (c.mista > 0 ? "." + t.substring(t.length - c.mista) : "");
  }

  return {
    cislo: cislo,
    halere: halere,
    radek: radek,
    deleno: deleno,
    dph: dph,
    nakoruny: nakoruny,
    text: text,
    pocet: pocet
  };
})();
