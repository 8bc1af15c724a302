// XML documents of a record source: the "Standard" layout (a data packet with field metadata
// and one ROW element per record whose attributes hold the values) and the "Simple" layout
// (a recordset element with one element per record and one child per column); and the XSL
// pair, an XML grid document with its own document type definition plus a style sheet that
// shows the grid as an HTML table.
#pragma once

#include <string>

#include "MarkupText.h"
#include "MoxExport.h"

class TMoxExport2XML : public TMoxExport {
 public:
  TMoxExport2XML();

  int XMLSchema = 1;  // 1 Standard, 0 Simple, 3 the XSL writer's grid
  bool XMLUseCData = false;
  std::string XMLRSName;
  std::string XMLRSTagName = "recordset";
  std::string XMLRecordTagName = "R1";

  std::string GetDescription() const override { return "XML"; }
  void CheckMappings() override;
  void ExportToStream(TStream& stream) override;
  void DescribeProperties(TPropertyList& list) override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override;
  bool CanAppendToFile(TExportMode mode) const override { return mode == TExportMode::emAppend; }

 protected:
  void PrepareAppend(TStream& stream) override;
  void WriteHeader() override;
  void WriteFooter() override;
  void WriteRecord() override;
  void WriteCell(const TColumn* column, int index) override;

  // The closing tags that end a document of this layout, in order.
  virtual std::vector<std::string> ClosingTags() const;
  // The XML declaration; `standalone` adds standalone="yes".
  std::string Declaration(bool standalone) const;
  // The value text of the current cell, escaped for an attribute or for element content.
  void AppendValue(std::string& out, int index, unsigned flags);
  // Makes every destination a legal, unique XML name for the current output.
  void NormalizeNames();
  const markup::Escaper& Esc() const { return esc_; }
  void ResetEscaper();

  std::string line_;  // the current record or cell, reused

 private:
  markup::Escaper esc_;
  std::string rs_tag_, record_tag_;  // legal forms of the Simple layout's tag names
};

class TMoxExport2XSL : public TMoxExport2XML {
 public:
  TMoxExport2XSL();

  std::string GetDescription() const override { return "XSL"; }
  void DescribeProperties(TPropertyList& list) override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override;
  void ExportToFile(const std::string& file_name, bool& skip, bool& cancel) override;
  using TMoxExport::ExportToFile;
  void ExportToStream(TStream& stream) override;
  // The style sheet of the current or last target: its name with the extension ".xsl".
  const std::string& StyleSheetFileName() const { return xsl_name_; }

 protected:
  void WriteHeader() override;
  void WriteTitle() override;
  void WriteFooter() override;
  void WriteRecord() override;
  void WriteCell(const TColumn* column, int index) override;
  std::vector<std::string> ClosingTags() const override { return {"</ROWS>", "</GRID>"}; }

 private:
  std::string StyleSheet();
  std::string xsl_name_;
};
