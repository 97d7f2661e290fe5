<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
  <context>
    <name>NQScannerQTModule</name>
    <message>
      <source>Error Occurred</source>
      <translation>Si è verificato un errore</translation>
    </message>
    <message>
      <source>Never</source>
      <translation>Mai</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
      <translation>Indicare quanti minuti lo scanner attende prima di entrare in modalità di sospensione</translation>
    </message>
    <message>
      <source>Save any changes in the sleep mode field</source>
      <translation>Salva le modifiche alla modalità di sospensione</translation>
    </message>
    <message>
      <source>Reset to the default sleep mode timeout</source>
      <translation>Ripristina il tempo di sospensione predefinito</translation>
    </message>
    <message>
      <source>This value cannot be adjusted</source>
      <translation>Questo valore non può essere regolato</translation>
    </message>
    <message>
      <source>This value cannot be set</source>
      <translation>Questo valore non può essere impostato</translation>
    </message>
    <message>
      <source>This value cannot be reset</source>
      <translation>Questo valore non può essere ripristinato</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
      <translation>Indicare quanti minuti lo scanner attende prima di spegnersi</translation>
    </message>
    <message>
      <source>Save any changes in the power off field</source>
      <translation>Salva le modifiche allo spegnimento</translation>
    </message>
    <message>
      <source>Reset to the default power off timeout</source>
      <translation>Ripristina il tempo di spegnimento predefinito</translation>
    </message>
    <message>
      <source>The scanner will automatically raise the tray during scanning,&lt;BR&gt;but if you regularly scan small batches of paper,&lt;BR&gt;you may want to keep the input tray higher to save time adjusting the height automatically while scanning.</source>
      <translation>Lo scanner solleva automaticamente il vassoio durante la scansione,&lt;BR&gt;ma se si acquisiscono spesso piccoli lotti di carta,&lt;BR&gt;è possibile tenere il vassoio di entrata più alto per risparmiare il tempo della regolazione automatica dell'altezza.</translation>
    </message>
    <message>
      <source>Save any changes in the tray position field</source>
      <translation>Salva le modifiche alla posizione del vassoio</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
      <translation>Azzera il contatore dopo la pulizia dei rulli</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been replaced</source>
      <translation>Azzera il contatore dopo la sostituzione dei rulli</translation>
    </message>
    <message>
      <source>Reset the scan count to zero</source>
      <translation>Azzera il contatore</translation>
    </message>
    <message>
      <source>Display a notification when it is time to clean or replace the rollers</source>
      <translation>Avvisa quando è il momento di pulire o sostituire i rulli</translation>
    </message>
    <message>
      <source>You need administrative privileges to reset this counter</source>
      <translation>Per azzerare questo contatore servono i privilegi di amministratore</translation>
    </message>
    <message>
      <source>You need administrative privileges to update scanner firmware</source>
      <translation>Per aggiornare il firmware dello scanner servono i privilegi di amministratore</translation>
    </message>
    <message>
      <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
      <translation>Se il firmware dello scanner non è aggiornato, fare clic su questo pulsante per aggiornare lo scanner</translation>
    </message>
    <message>
      <source>No connection with device</source>
      <translation>Nessuna connessione con il dispositivo</translation>
    </message>
    <message>
      <source>The scanner is in use by another application.</source>
      <translation>Lo scanner è in uso da parte di un'altra applicazione.</translation>
    </message>
    <message>
      <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>Dopo aver sostituito i rulli, fare clic sul pulsante di azzeramento accanto al contatore "%1" per riportare a 0 il contatore dei rulli. Dopo questo clic il messaggio non verrà più visualizzato.</translation>
    </message>
    <message>
      <source>The rollers need to be cleaned</source>
      <translation>I rulli devono essere puliti</translation>
    </message>
    <message>
      <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>Dopo aver pulito i rulli, fare clic sul pulsante di azzeramento accanto al contatore "%1" per riportare a 0 il contatore dei rulli. Dopo questo clic il messaggio non verrà più visualizzato.</translation>
    </message>
    <message>
      <source>The rollers need to be replaced</source>
      <translation>I rulli devono essere sostituiti</translation>
    </message>
    <message>
      <source>This option is not available with the current settings</source>
      <translation>Questa opzione non è disponibile con le impostazioni attuali</translation>
    </message>
    <message>
      <source>This option cannot be changed</source>
      <translation>Questa opzione non può essere modificata</translation>
    </message>
    <message>
      <source>This option cannot be adjusted</source>
      <translation>Questa opzione non può essere regolata</translation>
    </message>
    <message>
      <source>Detect when more than one item is being fed through at a single time</source>
      <translation>Rileva quando vengono alimentati più fogli contemporaneamente</translation>
    </message>
    <message>
      <source>Deselect "Long document" to enable this option</source>
      <translation>Deselezionare "Documento lungo" per attivare questa opzione</translation>
    </message>
    <message>
      <source>This option is always turned on</source>
      <translation>Questa opzione è sempre attiva</translation>
    </message>
    <message>
      <source>This option is always turned off</source>
      <translation>Questa opzione è sempre disattivata</translation>
    </message>
    <message>
      <source>Select "%1" to enable this option</source>
      <translation>Selezionare "%1" per attivare questa opzione</translation>
    </message>
    <message>
      <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
      <translation>Regola con precisione la sensibilità dei sensori di doppia alimentazione</translation>
    </message>
    <message>
      <source>At least one sensor must be enabled</source>
      <translation>Deve essere attivo almeno un sensore</translation>
    </message>
    <message>
      <source>Stop the scan if a stapled page is being scanned</source>
      <translation>Interrompe la scansione se viene acquisita una pagina pinzata</translation>
    </message>
    <message>
      <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
      <translation>Selezionare il tipo di documento.&lt;br/&gt;"Delicato" riduce la velocità dell'alimentatore per proteggere i documenti fragili.</translation>
    </message>
    <message>
      <source>You must have at least one sensor checked when double-feed detection is turned on</source>
      <translation>Con il rilevamento della doppia alimentazione attivo deve essere selezionato almeno un sensore</translation>
    </message>
    <message>
      <source>in</source>
      <translation>poll.</translation>
    </message>
    <message>
      <source>cm</source>
      <translation>cm</translation>
    </message>
    <message>
      <source>mm</source>
      <translation>mm</translation>
    </message>
    <message>
      <source>px</source>
      <translation>px</translation>
    </message>
    <message>
      <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
      <translation>Questa opzione può essere modificata solo se le proprietà dello scanner vengono aperte dal Pannello di controllo di Windows</translation>
    </message>
    <message>
      <source>Print the text format template in this panel onto the pages being scanned</source>
      <translation>Stampa il modello di testo di questo pannello sulle pagine acquisite</translation>
    </message>
    <message>
      <source>Print current date</source>
      <translation>Stampa la data corrente</translation>
    </message>
    <message>
      <source>Print current time</source>
      <translation>Stampa l'ora corrente</translation>
    </message>
    <message>
      <source>Print counter value</source>
      <translation>Stampa il valore del contatore</translation>
    </message>
    <message>
      <source>Select on which page you want to print</source>
      <translation>Selezionare la pagina su cui stampare</translation>
    </message>
    <message>
      <source>Select the direction you want the text printed on the page</source>
      <translation>Selezionare la direzione in cui il testo viene stampato sulla pagina</translation>
    </message>
    <message>
      <source>Select date separator</source>
      <translation>Seleziona il separatore della data</translation>
    </message>
    <message>
      <source>Select time separator</source>
      <translation>Seleziona il separatore dell'ora</translation>
    </message>
    <message>
      <source>Print the characters in fixed font</source>
      <translation>Stampa i caratteri a spaziatura fissa</translation>
    </message>
    <message>
      <source>Clean imprinter head</source>
      <translation>Pulisci la testina di stampa</translation>
    </message>
    <message>
      <source>Print the characters in different font style</source>
      <translation>Stampa i caratteri con un altro stile</translation>
    </message>
    <message>
      <source>Input the number of digits or spaces to be used in the counting number string</source>
      <translation>Indicare il numero di cifre o spazi del numero del contatore</translation>
    </message>
    <message>
      <source>Input the number at which you want the count to start</source>
      <translation>Indicare il numero da cui parte il conteggio</translation>
    </message>
    <message>
      <source>Set the vertical position where you want printing to start.&lt;br/&gt;The horizontal position can only be set on the imprinter unit manually.</source>
      <translation>Impostare la posizione verticale in cui inizia la stampa.&lt;br/&gt;La posizione orizzontale si imposta solo a mano sull'unità di stampa.</translation>
    </message>
    <message>
      <source>Select the type of imprinter you want to use.</source>
      <translation>Selezionare il tipo di imprinter da usare.</translation>
    </message>
    <message>
      <source>&lt;br/&gt;The post-imprinter prints on the front side of the page, after the scan.</source>
      <translation>&lt;br/&gt;Il post-imprinter stampa sul fronte della pagina, dopo la scansione.</translation>
    </message>
    <message>
      <source>Input the text you want printed on the page.&lt;br/&gt;Please launch the software help file for a list of supported characters.</source>
      <translation>Inserire il testo da stampare sulla pagina.&lt;br/&gt;L'elenco dei caratteri supportati si trova nella guida del software.</translation>
    </message>
    <message>
      <source>Select a token to be added to the text template box at the current cursor position.&lt;br/&gt;You can add up to 3 tokens.</source>
      <translation>Selezionare un token da aggiungere al modello di testo nella posizione del cursore.&lt;br/&gt;È possibile aggiungere fino a 3 token.</translation>
    </message>
    <message>
      <source>View a preview of approximately how the printed text will appear on the page</source>
      <translation>Mostra un'anteprima approssimativa del testo stampato sulla pagina</translation>
    </message>
    <message>
      <source>The imprinter text may not contain the backtick (`) or non-printable ASCII characters</source>
      <translation>Il testo dell'imprinter non può contenere l'accento grave (`) né caratteri ASCII non stampabili</translation>
    </message>
    <message>
      <source>Maximum allowed tokens are %1</source>
      <translation>Sono consentiti al massimo %1 token</translation>
    </message>
    <message>
      <source>The string cannot be longer than %1 characters</source>
      <translation>Il testo non può superare %1 caratteri</translation>
    </message>
    <message>
      <source>This is approximately how the printed text will appear on the page. The horizontal position may move the printed text farther away from the page corner.&lt;br/&gt;The printed values for the template tokens will not match this preview.</source>
      <translation>Ecco come apparirà approssimativamente il testo stampato sulla pagina. La posizione orizzontale può allontanare il testo dall'angolo della pagina.&lt;br/&gt;I valori stampati dei token non corrisponderanno a questa anteprima.</translation>
    </message>
    <message>
      <source>{FN} - Scanner friendly name</source>
      <translation>{FN} - Nome descrittivo dello scanner</translation>
    </message>
    <message>
      <source>Scanner friendly name (e.g. Norvy Q480 Scanner)</source>
      <translation>Nome descrittivo dello scanner (ad es. Norvy Q480 Scanner)</translation>
    </message>
    <message>
      <source>{User} - User name</source>
      <translation>{User} - Nome utente</translation>
    </message>
    <message>
      <source>User name (e.g. Guest)</source>
      <translation>Nome utente (ad es. Ospite)</translation>
    </message>
    <message>
      <source>{Mach} - Computer name</source>
      <translation>{Mach} - Nome del computer</translation>
    </message>
    <message>
      <source>Computer name (e.g. Reception)</source>
      <translation>Nome del computer (ad es. Reception)</translation>
    </message>
    <message>
      <source>&amp;Imprinter</source>
      <translation>&amp;Imprinter</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Post-imprinter</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Pre-imprinter</translation>
    </message>
    <message>
      <source>HW IP</source>
      <translation>Elab. hardware</translation>
    </message>
    <message>
      <source>The setting was not changed.</source>
      <translation>L'impostazione non è stata modificata.</translation>
    </message>
    <message>
      <source>The counter was not reset.</source>
      <translation>Il contatore non è stato azzerato.</translation>
    </message>
    <message>
      <source>The connection with the scanner was lost. Close this window and open it again.</source>
      <translation>La connessione con lo scanner è stata persa. Chiudere questa finestra e riaprirla.</translation>
    </message>
    <message>
      <source>The scanner service is busy. Try again later.</source>
      <translation>Il servizio dello scanner è occupato. Riprovare più tardi.</translation>
    </message>
    <message>
      <source>The settings could not be saved to %1.</source>
      <translation>Impossibile salvare le impostazioni in %1.</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanel</name>
    <message>
      <source>Firmware version:</source>
      <translation>Versione firmware:</translation>
    </message>
    <message>
      <source>X.X</source>
      <translation>X.X</translation>
    </message>
    <message>
      <source>Serial number:</source>
      <translation>Numero di serie:</translation>
    </message>
    <message>
      <source>XXXXXXXXXXXXXXXXXXXXXXX</source>
      <translation>XXXXXXXXXXXXXXXXXXXXXXX</translation>
    </message>
    <message>
      <source>LLD version:</source>
      <translation>Versione LLD:</translation>
    </message>
    <message>
      <source>X, XXXX, X, XX</source>
      <translation>X, XXXX, X, XX</translation>
    </message>
    <message>
      <source>Driver version:</source>
      <translation>Versione driver:</translation>
    </message>
    <message>
      <source>X, X, X, XXXX</source>
      <translation>X, X, X, XXXX</translation>
    </message>
    <message>
      <source>First scan on:</source>
      <translation>Prima scansione:</translation>
    </message>
    <message>
      <source>XXXX XX XX</source>
      <translation>XXXX XX XX</translation>
    </message>
    <message>
      <source>Feed roller count:</source>
      <translation>Rullo di alimentazione:</translation>
    </message>
    <message>
      <source>X</source>
      <translation>X</translation>
    </message>
    <message>
      <source>Separation roller count:</source>
      <translation>Rullo di separazione:</translation>
    </message>
    <message>
      <source>XXXX</source>
      <translation>XXXX</translation>
    </message>
    <message>
      <source>Pick-up roller count:</source>
      <translation>Rullo di prelievo:</translation>
    </message>
    <message>
      <source>Count since last cleaned:</source>
      <translation>Dall'ultima pulizia:</translation>
    </message>
    <message>
      <source>Total number of pages scanned:</source>
      <translation>Totale pagine acquisite:</translation>
    </message>
    <message>
      <source>From ADF (simplex):</source>
      <translation>Da ADF (fronte):</translation>
    </message>
    <message>
      <source>From ADF (duplex):</source>
      <translation>Da ADF (fronte/retro):</translation>
    </message>
    <message>
      <source>Multifeed:</source>
      <translation>Alimentazione multipla:</translation>
    </message>
    <message>
      <source>Jam:</source>
      <translation>Inceppamento:</translation>
    </message>
    <message>
      <source>&amp;Show maintenance reminders</source>
      <translation>&amp;Mostra promemoria di manutenzione</translation>
    </message>
    <message>
      <source>Check for &amp;firmware update</source>
      <translation>Verifica aggiornamenti del &amp;firmware</translation>
    </message>
    <message>
      <source>Update</source>
      <translation>Aggiorna</translation>
    </message>
    <message>
      <source>Tray position:</source>
      <translation>Posizione vassoio:</translation>
    </message>
    <message>
      <source>Power settings</source>
      <translation>Impostazioni di alimentazione</translation>
    </message>
    <message>
      <source>&amp;Sleep mode:</source>
      <translation>&amp;Sospensione:</translation>
    </message>
    <message>
      <source> minute(s)</source>
      <translation> minuto/i</translation>
    </message>
    <message>
      <source>&amp;Power off:</source>
      <translation>S&amp;pegnimento:</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanelHWIP</name>
    <message>
      <source>Select to enable this option in hardware image processing</source>
      <translation>Selezionare per attivare questa opzione nell'elaborazione hardware delle immagini</translation>
    </message>
    <message>
      <source>Reduce moiré</source>
      <translation>Riduci effetto moiré</translation>
    </message>
    <message>
      <source>Crop to original &amp;&amp; Straighten image</source>
      <translation>Ritaglia sull'originale &amp;&amp; raddrizza l'immagine</translation>
    </message>
    <message>
      <source>Rotate image</source>
      <translation>Ruota immagine</translation>
    </message>
    <message>
      <source>Skip blank originals</source>
      <translation>Salta originali vuoti</translation>
    </message>
    <message>
      <source>Filter</source>
      <translation>Filtro</translation>
    </message>
    <message>
      <source>Bit depth reduction</source>
      <translation>Riduzione profondità colore</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleDocPanel</name>
    <message>
      <source>&amp;Document handling:</source>
      <translation>Gestione &amp;documenti:</translation>
    </message>
    <message>
      <source>Left</source>
      <translation>Sinistra</translation>
    </message>
    <message>
      <source>Center</source>
      <translation>Centro</translation>
    </message>
    <message>
      <source>Right</source>
      <translation>Destra</translation>
    </message>
    <message>
      <source>Detect &amp;stapled documents</source>
      <translation>Rileva documenti &amp;pinzati</translation>
    </message>
    <message>
      <source>&amp;Detect double feeds</source>
      <translation>&amp;Rileva doppia alimentazione</translation>
    </message>
    <message>
      <source>S&amp;ensitivity:</source>
      <translation>S&amp;ensibilità:</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Normale</translation>
    </message>
    <message>
      <source>Delicate</source>
      <translation>Delicato</translation>
    </message>
    <message>
      <source>Low</source>
      <translation>Bassa</translation>
    </message>
    <message>
      <source>High</source>
      <translation>Alta</translation>
    </message>
    <message>
      <source>Se&amp;nsors:</source>
      <translation>Se&amp;nsori:</translation>
    </message>
    <message>
      <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Aiutami a scegliere i valori di queste opzioni&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleImprPanel</name>
    <message>
      <source>Use imprinter</source>
      <translation>Usa imprinter</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Pre-imprinter</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Post-imprinter</translation>
    </message>
    <message>
      <source>Clean</source>
      <translation>Pulisci</translation>
    </message>
    <message>
      <source>Remaining ink:</source>
      <translation>Inchiostro residuo:</translation>
    </message>
    <message>
      <source>0.00%</source>
      <translation>0.00%</translation>
    </message>
    <message>
      <source>&amp;Text format template:</source>
      <translation>Modello di &amp;testo:</translation>
    </message>
    <message>
      <source>Date</source>
      <translation>Data</translation>
    </message>
    <message>
      <source>Time</source>
      <translation>Ora</translation>
    </message>
    <message>
      <source>Text to be printed</source>
      <translation>Testo da stampare</translation>
    </message>
    <message>
      <source>Counter</source>
      <translation>Contatore</translation>
    </message>
    <message>
      <source>&amp;Tokens</source>
      <translation>&amp;Token</translation>
    </message>
    <message>
      <source>&amp;Orientation:</source>
      <translation>&amp;Orientamento:</translation>
    </message>
    <message>
      <source>Downward</source>
      <translation>Verso il basso</translation>
    </message>
    <message>
      <source>Stacked downward</source>
      <translation>Impilato verso il basso</translation>
    </message>
    <message>
      <source>Upward</source>
      <translation>Verso l'alto</translation>
    </message>
    <message>
      <source>Stacked upward</source>
      <translation>Impilato verso l'alto</translation>
    </message>
    <message>
      <source>&amp;Font:</source>
      <translation>&amp;Carattere:</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Normale</translation>
    </message>
    <message>
      <source>Bold</source>
      <translation>Grassetto</translation>
    </message>
    <message>
      <source>Underline</source>
      <translation>Sottolineato</translation>
    </message>
    <message>
      <source>Double</source>
      <translation>Doppio</translation>
    </message>
    <message>
      <source>&amp;Fixed width</source>
      <translation>Spaziatura &amp;fissa</translation>
    </message>
    <message>
      <source>&amp;Print on:</source>
      <translation>Stam&amp;pa su:</translation>
    </message>
    <message>
      <source>First page</source>
      <translation>Prima pagina</translation>
    </message>
    <message>
      <source>All pages</source>
      <translation>Tutte le pagine</translation>
    </message>
    <message>
      <source>&amp;Counters</source>
      <translation>&amp;Contatori</translation>
    </message>
    <message>
      <source>&amp;Counter digits:</source>
      <translation>&amp;Cifre del contatore:</translation>
    </message>
    <message>
      <source> digit(s)</source>
      <translation> cifra/e</translation>
    </message>
    <message>
      <source>&amp;Start at:</source>
      <translation>&amp;Inizia da:</translation>
    </message>
    <message>
      <source>&amp;Date and time</source>
      <translation>&amp;Data e ora</translation>
    </message>
    <message>
      <source>&amp;Date separator:</source>
      <translation>Separatore &amp;data:</translation>
    </message>
    <message>
      <source>None</source>
      <translation>Nessuno</translation>
    </message>
    <message>
      <source>/</source>
      <translation>/</translation>
    </message>
    <message>
      <source>-</source>
      <translation>-</translation>
    </message>
    <message>
      <source>:</source>
      <translation>:</translation>
    </message>
    <message>
      <source>,</source>
      <translation>,</translation>
    </message>
    <message>
      <source>.</source>
      <translation>.</translation>
    </message>
    <message>
      <source>Space</source>
      <translation>Spazio</translation>
    </message>
    <message>
      <source>&amp;Time Separator:</source>
      <translation>Separatore &amp;ora:</translation>
    </message>
    <message>
      <source>&amp;Vertical start position:</source>
      <translation>Posizione iniziale &amp;verticale:</translation>
    </message>
    <message>
      <source>0.0 in</source>
      <translation>0.0 in</translation>
    </message>
    <message>
      <source>10.6 in</source>
      <translation>10.6 in</translation>
    </message>
    <message>
      <source>888.8 mm</source>
      <translation>888.8 mm</translation>
    </message>
    <message>
      <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_impr_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_impr_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Aiutami a scegliere i valori di queste opzioni&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
</TS>
