#!/usr/bin/env python3
"""Writes the Mosaicor's German translation source (preview_de.ts) from the form tables
and the table of German texts below. The texts are the project's own, to be reviewed by a
German speaker; a text without an entry here stays English."""
import json
import sys
from xml.sax.saxutils import escape

GERMAN = {
    "Source pages and images\n (drag & drop to layout)": "Quellseiten und Bilder\n (per Drag & Drop ins Layout)",
    "Add image / PDF": "Bild / PDF hinzufügen",
    "Object Info": "Objektinfo",
    "Rotate View": "Ansicht drehen",
    "Zoom out": "Verkleinern",
    "Zoom in": "Vergrößern",
    "Zoom to page": "Ganze Seite",
    "First Page": "Erste Seite",
    "Previous": "Zurück",
    "Previous Page": "Vorherige Seite",
    "Next": "Weiter",
    "Next Page": "Nächste Seite",
    "Last Page": "Letzte Seite",
    "Softproof": "Softproof",
    "Simulate Printer Colors": "Druckerfarben simulieren",
    "Width: ": "Breite: ",
    "Height: ": "Höhe: ",
    "Printer :": "Drucker :",
    "Change Printer": "Drucker wechseln",
    "Layout Settings:": "Layout-Einstellungen:",
    "Flip Horizontally": "Horizontal spiegeln",
    "Print Pages:": "Seiten drucken:",
    "Ranges:": "Bereiche:",
    "Reverse Page Order": "Umgekehrte Reihenfolge",
    "Show Print Settings": "Druckeinstellungen zeigen",
    "Print Job": "Druckauftrag",
    "Settings": "Einstellungen",
    "Measurement units": "Maßeinheiten",
    "Print Settings": "Druckeinstellungen",
    "Printing Presets": "Druckvorgaben",
    "New": "Neu",
    "Delete": "Löschen",
    "Rotate": "Drehen",
    "rotate": "drehen",
    "Down": "Nach unten",
    "Up": "Nach oben",
    "Copy": "Kopieren",
    "Paste": "Einfügen",
    "Fit to Page": "An Seite anpassen",
    "Center vertically": "Vertikal zentrieren",
    "Delete Page": "Seite löschen",
    "To Front": "Nach vorne",
    "To Back": "Nach hinten",
    "Print": "Drucken",
    "Print document": "Dokument drucken",
    "Cancel": "Abbrechen",
    "Exit without printing": "Beenden ohne zu drucken",
    "Undo": "Rückgängig",
    "undo last action": "letzte Aktion rückgängig machen",
    "Print + Exit": "Drucken + Beenden",
    "Print document and exit": "Dokument drucken und beenden",
    "Center horizontally": "Horizontal zentrieren",
    "Original Scale": "Originalgröße",
    "Delete All": "Alles löschen",
    "Fill Page": "Seite füllen",
    "Resize to fill page": "Auf Seitengröße vergrößern",
    "Orvantis Job Mosaicor": "Orvantis Job Mosaicor",
    "Please select a print queue and paper size for your print job:":
        "Bitte wählen Sie eine Druckerwarteschlange und ein Papierformat für Ihren Druckauftrag:",
    "Print queue:": "Druckerwarteschlange:",
    "Start with paper size:": "Beginnen mit Papierformat:",
    "Width:": "Breite:",
    "Height:": "Höhe:",
    "(up to 8.00 inches)": "(bis 8,00 Zoll)",
    "(up to 12.00 inches)": "(bis 12,00 Zoll)",
    "The page format was changed. Please select how the objects on the pages shall be rearranged.":
        "Das Seitenformat wurde geändert. Bitte wählen Sie, wie die Objekte auf den Seiten neu angeordnet werden sollen.",
    "Do not rearrange objects": "Objekte nicht neu anordnen",
    "Resize and reposition objects": "Objekte skalieren und neu positionieren",
    "Rebuild document from source pages": "Dokument aus den Quellseiten neu aufbauen",
    "New Custom Page Size:": "Neues eigenes Seitenformat:",
    "Minimum Borders:": "Mindestränder:",
    "Left:": "Links:",
    "Right:": "Rechts:",
    "Top:": "Oben:",
    "Bottom:": "Unten:",
    "Unit:": "Einheit:",
    "inch": "Zoll",
    "Importing PDF file 'abcdef'": "PDF-Datei 'abcdef' wird importiert",
    "Please choose:": "Bitte wählen:",
    "Import pages": "Seiten importieren",
    "to": "bis",
    "Fit to document page size": "An Seitenformat des Dokuments anpassen",
    "Import size:": "Importgröße:",
    "Keep original size": "Originalgröße beibehalten",
    "Shrink to document page size": "Auf Seitenformat des Dokuments verkleinern",
    "Append pages to document": "Seiten an das Dokument anhängen",
    "Autorotate": "Automatisch drehen",
    "Layout Thumbnails": "Miniaturen anordnen",
    "Layout images as thumbnails with n columns on page": "Bilder als Miniaturen in n Spalten auf der Seite anordnen",
    "Columns": "Spalten",
    "Margin": "Rand",
    "Layout with Size": "Mit fester Größe anordnen",
    "Presets:": "Vorgaben:",
    "Save to selected Preset": "In gewählter Vorgabe speichern",
    "Image size:": "Bildgröße:",
    "Layout options:": "Layout-Optionen:",
    "crop to fit": "zuschneiden",
    "rotate to fit": "passend drehen",
    "Margins:": "Ränder:",
    "Enter name for new preset:": "Name der neuen Vorgabe:",
}

# the controller's own texts (context Main)
MAIN = {
    "&Edit": "&Bearbeiten", "Undo": "Rückgängig", "Layout &Wizard": "Layout-&Assistent",
    "Relayout &1up": "Neu anordnen &1fach", "Relayout &2up": "Neu anordnen &2fach", "Relayout &4up": "Neu anordnen &4fach",
    "&View": "&Ansicht", "Show/Hide &Rulers": "&Lineale zeigen/verbergen", "&Zoom in": "&Vergrößern",
    "Zoom &out": "Ver&kleinern", "Rotate": "Drehen", "White &background": "Weißer &Hintergrund", "&Help": "&Hilfe",
    "&About": "&Über", "All Pages": "Alle Seiten", "Odd Pages Only": "Nur ungerade Seiten",
    "Even Pages Only": "Nur gerade Seiten", "Page %1 / %2": "Seite %1 / %2", "Page": "Seite",
    "Hide Print Settings": "Druckeinstellungen verbergen", "Show Print Settings": "Druckeinstellungen zeigen",
    "Page cannot be removed as there must be at least one page left.":
        "Die Seite kann nicht entfernt werden, da mindestens eine Seite bleiben muss.",
    "Warning": "Warnung", "Job Mosaicor": "Job Mosaicor", "empty": "leer",
    "Maximum printable size for page is: %L1 x %L2 %3": "Größte druckbare Fläche der Seite: %L1 x %L2 %3",
    "Attention! ": "Achtung! ", "Width ": "Breite ", "and ": "und ", "Height ": "Höhe ", "is ": "ist ", "are ": "sind ",
    "adjusted!": "angepasst!", "Margin is reduced so that the image fits on the page!":
        "Der Rand wird verkleinert, damit das Bild auf die Seite passt!",
    "Type": "Typ", "ICC Name": "ICC-Name", "Size": "Größe", "Document": "Dokument", "PrintJob": "Druckauftrag",
    "ICC Profile": "ICC-Profil", "Color Space": "Farbraum",
}


def message(source, german, comment=None):
    out = "    <message>\n"
    out += "        <source>%s</source>\n" % escape(source)
    if comment:
        out += "        <comment>%s</comment>\n" % escape(comment)
    out += "        <translation>%s</translation>\n" % escape(german)
    return out + "    </message>\n"


def main(root, target):
    forms = ["MainWindow", "printer_selection", "dialog_changeFormat", "dialog_loadPDF", "layoutWizard", "new_preset"]
    ts = '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n<TS version="2.1" language="de_DE">\n'
    for form in forms:
        table = json.load(open("%s/mosaicor/app/forms/%s.json" % (root, form), encoding="utf-8"))
        texts = []

        def walk(node):
            if isinstance(node, dict):
                for key, value in node.items():
                    if key in ("text", "toolTip", "title", "windowTitle") and isinstance(value, str):
                        if value in GERMAN and value not in texts:
                            texts.append(value)
                    else:
                        walk(value)
            elif isinstance(node, list):
                for value in node:
                    walk(value)

        walk(table)
        ts += "<context>\n    <name>%s</name>\n" % form
        for t in texts:
            ts += message(t, GERMAN[t])
        ts += "</context>\n"
    ts += "<context>\n    <name>Main</name>\n"
    for source, german in MAIN.items():
        ts += message(source, german)
    ts += message("will be ", "werden ", "plural") + message("will be ", "wird ", "singular")
    ts += "</context>\n</TS>\n"
    open(target, "w", encoding="utf-8").write(ts)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
