<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>MainWindow</name>
    <message>
        <source>Source pages and images
 (drag &amp; drop to layout)</source>
        <translation>Quellseiten und Bilder
 (per Drag &amp; Drop ins Layout)</translation>
    </message>
    <message>
        <source>Add image / PDF</source>
        <translation>Bild / PDF hinzufügen</translation>
    </message>
    <message>
        <source>Object Info</source>
        <translation>Objektinfo</translation>
    </message>
    <message>
        <source>Rotate View</source>
        <translation>Ansicht drehen</translation>
    </message>
    <message>
        <source>Zoom out</source>
        <translation>Verkleinern</translation>
    </message>
    <message>
        <source>Zoom in</source>
        <translation>Vergrößern</translation>
    </message>
    <message>
        <source>Zoom to page</source>
        <translation>Ganze Seite</translation>
    </message>
    <message>
        <source>First Page</source>
        <translation>Erste Seite</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Previous Page</source>
        <translation>Vorherige Seite</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <source>Next Page</source>
        <translation>Nächste Seite</translation>
    </message>
    <message>
        <source>Last Page</source>
        <translation>Letzte Seite</translation>
    </message>
    <message>
        <source>Softproof</source>
        <translation>Softproof</translation>
    </message>
    <message>
        <source>Simulate Printer Colors</source>
        <translation>Druckerfarben simulieren</translation>
    </message>
    <message>
        <source>Width: </source>
        <translation>Breite: </translation>
    </message>
    <message>
        <source>Height: </source>
        <translation>Höhe: </translation>
    </message>
    <message>
        <source>inch</source>
        <translation>Zoll</translation>
    </message>
    <message>
        <source>Printer :</source>
        <translation>Drucker :</translation>
    </message>
    <message>
        <source>Change Printer</source>
        <translation>Drucker wechseln</translation>
    </message>
    <message>
        <source>Layout Settings:</source>
        <translation>Layout-Einstellungen:</translation>
    </message>
    <message>
        <source>Flip Horizontally</source>
        <translation>Horizontal spiegeln</translation>
    </message>
    <message>
        <source>Print Pages:</source>
        <translation>Seiten drucken:</translation>
    </message>
    <message>
        <source>Ranges:</source>
        <translation>Bereiche:</translation>
    </message>
    <message>
        <source>Reverse Page Order</source>
        <translation>Umgekehrte Reihenfolge</translation>
    </message>
    <message>
        <source>Show Print Settings</source>
        <translation>Druckeinstellungen zeigen</translation>
    </message>
    <message>
        <source>Print Job</source>
        <translation>Druckauftrag</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Measurement units</source>
        <translation>Maßeinheiten</translation>
    </message>
    <message>
        <source>Print Settings</source>
        <translation>Druckeinstellungen</translation>
    </message>
    <message>
        <source>Printing Presets</source>
        <translation>Druckvorgaben</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Neu</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>Drehen</translation>
    </message>
    <message>
        <source>rotate</source>
        <translation>drehen</translation>
    </message>
    <message>
        <source>Down</source>
        <translation>Nach unten</translation>
    </message>
    <message>
        <source>Up</source>
        <translation>Nach oben</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>Einfügen</translation>
    </message>
    <message>
        <source>Fit to Page</source>
        <translation>An Seite anpassen</translation>
    </message>
    <message>
        <source>Center vertically</source>
        <translation>Vertikal zentrieren</translation>
    </message>
    <message>
        <source>Delete Page</source>
        <translation>Seite löschen</translation>
    </message>
    <message>
        <source>To Front</source>
        <translation>Nach vorne</translation>
    </message>
    <message>
        <source>To Back</source>
        <translation>Nach hinten</translation>
    </message>
    <message>
        <source>Print</source>
        <translation>Drucken</translation>
    </message>
    <message>
        <source>Print document</source>
        <translation>Dokument drucken</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Exit without printing</source>
        <translation>Beenden ohne zu drucken</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>undo last action</source>
        <translation>letzte Aktion rückgängig machen</translation>
    </message>
    <message>
        <source>Print + Exit</source>
        <translation>Drucken + Beenden</translation>
    </message>
    <message>
        <source>Print document and exit</source>
        <translation>Dokument drucken und beenden</translation>
    </message>
    <message>
        <source>Center horizontally</source>
        <translation>Horizontal zentrieren</translation>
    </message>
    <message>
        <source>Original Scale</source>
        <translation>Originalgröße</translation>
    </message>
    <message>
        <source>Delete All</source>
        <translation>Alles löschen</translation>
    </message>
    <message>
        <source>Fill Page</source>
        <translation>Seite füllen</translation>
    </message>
    <message>
        <source>Resize to fill page</source>
        <translation>Auf Seitengröße vergrößern</translation>
    </message>
</context>
<context>
    <name>printer_selection</name>
    <message>
        <source>Orvantis Job Mosaicor</source>
        <translation>Orvantis Job Mosaicor</translation>
    </message>
    <message>
        <source>Please select a print queue and paper size for your print job:</source>
        <translation>Bitte wählen Sie eine Druckerwarteschlange und ein Papierformat für Ihren Druckauftrag:</translation>
    </message>
    <message>
        <source>Print queue:</source>
        <translation>Druckerwarteschlange:</translation>
    </message>
    <message>
        <source>Start with paper size:</source>
        <translation>Beginnen mit Papierformat:</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Breite:</translation>
    </message>
    <message>
        <source>(up to 8.00 inches)</source>
        <translation>(bis 8,00 Zoll)</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Höhe:</translation>
    </message>
    <message>
        <source>(up to 12.00 inches)</source>
        <translation>(bis 12,00 Zoll)</translation>
    </message>
</context>
<context>
    <name>dialog_changeFormat</name>
    <message>
        <source>The page format was changed. Please select how the objects on the pages shall be rearranged.</source>
        <translation>Das Seitenformat wurde geändert. Bitte wählen Sie, wie die Objekte auf den Seiten neu angeordnet werden sollen.</translation>
    </message>
    <message>
        <source>Do not rearrange objects</source>
        <translation>Objekte nicht neu anordnen</translation>
    </message>
    <message>
        <source>Resize and reposition objects</source>
        <translation>Objekte skalieren und neu positionieren</translation>
    </message>
    <message>
        <source>Rebuild document from source pages</source>
        <translation>Dokument aus den Quellseiten neu aufbauen</translation>
    </message>
    <message>
        <source>New Custom Page Size:</source>
        <translation>Neues eigenes Seitenformat:</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Breite:</translation>
    </message>
    <message>
        <source>(up to 8.00 inches)</source>
        <translation>(bis 8,00 Zoll)</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Höhe:</translation>
    </message>
    <message>
        <source>(up to 12.00 inches)</source>
        <translation>(bis 12,00 Zoll)</translation>
    </message>
    <message>
        <source>Minimum Borders:</source>
        <translation>Mindestränder:</translation>
    </message>
    <message>
        <source>Left:</source>
        <translation>Links:</translation>
    </message>
    <message>
        <source>Right:</source>
        <translation>Rechts:</translation>
    </message>
    <message>
        <source>Top:</source>
        <translation>Oben:</translation>
    </message>
    <message>
        <source>Bottom:</source>
        <translation>Unten:</translation>
    </message>
    <message>
        <source>Unit:</source>
        <translation>Einheit:</translation>
    </message>
    <message>
        <source>inch</source>
        <translation>Zoll</translation>
    </message>
</context>
<context>
    <name>dialog_loadPDF</name>
    <message>
        <source>Importing PDF file 'abcdef'</source>
        <translation>PDF-Datei 'abcdef' wird importiert</translation>
    </message>
    <message>
        <source>Please choose:</source>
        <translation>Bitte wählen:</translation>
    </message>
    <message>
        <source>Import pages</source>
        <translation>Seiten importieren</translation>
    </message>
    <message>
        <source>to</source>
        <translation>bis</translation>
    </message>
    <message>
        <source>Fit to document page size</source>
        <translation>An Seitenformat des Dokuments anpassen</translation>
    </message>
    <message>
        <source>Import size:</source>
        <translation>Importgröße:</translation>
    </message>
    <message>
        <source>Keep original size</source>
        <translation>Originalgröße beibehalten</translation>
    </message>
    <message>
        <source>Shrink to document page size</source>
        <translation>Auf Seitenformat des Dokuments verkleinern</translation>
    </message>
    <message>
        <source>Append pages to document</source>
        <translation>Seiten an das Dokument anhängen</translation>
    </message>
    <message>
        <source>Autorotate</source>
        <translation>Automatisch drehen</translation>
    </message>
</context>
<context>
    <name>layoutWizard</name>
    <message>
        <source>Layout Thumbnails</source>
        <translation>Miniaturen anordnen</translation>
    </message>
    <message>
        <source>Layout images as thumbnails with n columns on page</source>
        <translation>Bilder als Miniaturen in n Spalten auf der Seite anordnen</translation>
    </message>
    <message>
        <source>Columns</source>
        <translation>Spalten</translation>
    </message>
    <message>
        <source>Margin</source>
        <translation>Rand</translation>
    </message>
    <message>
        <source>Layout with Size</source>
        <translation>Mit fester Größe anordnen</translation>
    </message>
    <message>
        <source>Presets:</source>
        <translation>Vorgaben:</translation>
    </message>
    <message>
        <source>Save to selected Preset</source>
        <translation>In gewählter Vorgabe speichern</translation>
    </message>
    <message>
        <source>Image size:</source>
        <translation>Bildgröße:</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Breite:</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Höhe:</translation>
    </message>
    <message>
        <source>Layout options:</source>
        <translation>Layout-Optionen:</translation>
    </message>
    <message>
        <source>crop to fit</source>
        <translation>zuschneiden</translation>
    </message>
    <message>
        <source>rotate to fit</source>
        <translation>passend drehen</translation>
    </message>
    <message>
        <source>Margins:</source>
        <translation>Ränder:</translation>
    </message>
</context>
<context>
    <name>new_preset</name>
    <message>
        <source>Enter name for new preset:</source>
        <translation>Name der neuen Vorgabe:</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>Layout &amp;Wizard</source>
        <translation>Layout-&amp;Assistent</translation>
    </message>
    <message>
        <source>Relayout &amp;1up</source>
        <translation>Neu anordnen &amp;1fach</translation>
    </message>
    <message>
        <source>Relayout &amp;2up</source>
        <translation>Neu anordnen &amp;2fach</translation>
    </message>
    <message>
        <source>Relayout &amp;4up</source>
        <translation>Neu anordnen &amp;4fach</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>Show/Hide &amp;Rulers</source>
        <translation>&amp;Lineale zeigen/verbergen</translation>
    </message>
    <message>
        <source>&amp;Zoom in</source>
        <translation>&amp;Vergrößern</translation>
    </message>
    <message>
        <source>Zoom &amp;out</source>
        <translation>Ver&amp;kleinern</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>Drehen</translation>
    </message>
    <message>
        <source>White &amp;background</source>
        <translation>Weißer &amp;Hintergrund</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>&amp;Über</translation>
    </message>
    <message>
        <source>All Pages</source>
        <translation>Alle Seiten</translation>
    </message>
    <message>
        <source>Odd Pages Only</source>
        <translation>Nur ungerade Seiten</translation>
    </message>
    <message>
        <source>Even Pages Only</source>
        <translation>Nur gerade Seiten</translation>
    </message>
    <message>
        <source>Page %1 / %2</source>
        <translation>Seite %1 / %2</translation>
    </message>
    <message>
        <source>Page</source>
        <translation>Seite</translation>
    </message>
    <message>
        <source>Hide Print Settings</source>
        <translation>Druckeinstellungen verbergen</translation>
    </message>
    <message>
        <source>Show Print Settings</source>
        <translation>Druckeinstellungen zeigen</translation>
    </message>
    <message>
        <source>Page cannot be removed as there must be at least one page left.</source>
        <translation>Die Seite kann nicht entfernt werden, da mindestens eine Seite bleiben muss.</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Job Mosaicor</source>
        <translation>Job Mosaicor</translation>
    </message>
    <message>
        <source>empty</source>
        <translation>leer</translation>
    </message>
    <message>
        <source>Maximum printable size for page is: %L1 x %L2 %3</source>
        <translation>Größte druckbare Fläche der Seite: %L1 x %L2 %3</translation>
    </message>
    <message>
        <source>Attention! </source>
        <translation>Achtung! </translation>
    </message>
    <message>
        <source>Width </source>
        <translation>Breite </translation>
    </message>
    <message>
        <source>and </source>
        <translation>und </translation>
    </message>
    <message>
        <source>Height </source>
        <translation>Höhe </translation>
    </message>
    <message>
        <source>is </source>
        <translation>ist </translation>
    </message>
    <message>
        <source>are </source>
        <translation>sind </translation>
    </message>
    <message>
        <source>adjusted!</source>
        <translation>angepasst!</translation>
    </message>
    <message>
        <source>Margin is reduced so that the image fits on the page!</source>
        <translation>Der Rand wird verkleinert, damit das Bild auf die Seite passt!</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Typ</translation>
    </message>
    <message>
        <source>ICC Name</source>
        <translation>ICC-Name</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Document</source>
        <translation>Dokument</translation>
    </message>
    <message>
        <source>PrintJob</source>
        <translation>Druckauftrag</translation>
    </message>
    <message>
        <source>ICC Profile</source>
        <translation>ICC-Profil</translation>
    </message>
    <message>
        <source>Color Space</source>
        <translation>Farbraum</translation>
    </message>
    <message>
        <source>will be </source>
        <comment>plural</comment>
        <translation>werden </translation>
    </message>
    <message>
        <source>will be </source>
        <comment>singular</comment>
        <translation>wird </translation>
    </message>
</context>
</TS>
