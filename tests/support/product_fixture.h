// Products made by hand on templates of a test, for the output formats.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/products.h"
#include "input/template_record.h"

// A template of the given name holding seq as its cleaned sequence.
inline TemplateRecord namedTemplate(std::string name, std::string seq) {
  TemplateRecord t;
  t.name = std::move(name);
  t.length = static_cast<std::int32_t>(seq.size());
  t.sequence = std::move(seq);
  return t;
}

// A product over [begin, begin + length - 1] of template tem (from 1), with
// Iup 1 and Idn pa, and five-base site windows at its two ends.
inline Product productOn([[maybe_unused]] const std::vector<TemplateRecord>& ts, int tem, int begin, int length,
                         double pa, int up = 1, int down = 2) {
  Product p;
  p.templateNumber = tem;
  p.begin = begin;
  p.end = begin + length - 1;
  p.length = length;
  p.pa = pa;
  p.iup = 1.0;
  p.idn = pa;
  p.upPrimer = up;
  p.downPrimer = down;
  // Five-base windows at its two ends: the template's bases there.
  p.upLength = 5;
  p.downLength = 5;
  return p;
}
