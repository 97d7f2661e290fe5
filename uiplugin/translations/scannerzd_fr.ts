<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
  <context>
    <name>NQScannerQTModule</name>
    <message>
      <source>Error Occurred</source>
      <translation>Une erreur s'est produite</translation>
    </message>
    <message>
      <source>Never</source>
      <translation>Jamais</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
      <translation>Indiquez le nombre de minutes que le scanner attend avant de passer en mode veille</translation>
    </message>
    <message>
      <source>Save any changes in the sleep mode field</source>
      <translation>Enregistrer les modifications du mode veille</translation>
    </message>
    <message>
      <source>Reset to the default sleep mode timeout</source>
      <translation>Rétablir le délai de mise en veille par défaut</translation>
    </message>
    <message>
      <source>This value cannot be adjusted</source>
      <translation>Cette valeur ne peut pas être ajustée</translation>
    </message>
    <message>
      <source>This value cannot be set</source>
      <translation>Cette valeur ne peut pas être définie</translation>
    </message>
    <message>
      <source>This value cannot be reset</source>
      <translation>Cette valeur ne peut pas être réinitialisée</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
      <translation>Indiquez le nombre de minutes que le scanner attend avant de s'éteindre</translation>
    </message>
    <message>
      <source>Save any changes in the power off field</source>
      <translation>Enregistrer les modifications de l'extinction</translation>
    </message>
    <message>
      <source>Reset to the default power off timeout</source>
      <translation>Rétablir le délai d'extinction par défaut</translation>
    </message>
    <message>
      <source>The scanner will automatically raise the tray during scanning,&lt;BR&gt;but if you regularly scan small batches of paper,&lt;BR&gt;you may want to keep the input tray higher to save time adjusting the height automatically while scanning.</source>
      <translation>Le scanner relève automatiquement le bac pendant la numérisation,&lt;BR&gt;mais si vous numérisez souvent de petits lots de papier,&lt;BR&gt;vous pouvez garder le bac d'entrée plus haut pour gagner le temps du réglage automatique de la hauteur.</translation>
    </message>
    <message>
      <source>Save any changes in the tray position field</source>
      <translation>Enregistrer les modifications de la position du bac</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
      <translation>Remettre le compteur à 0 après le nettoyage des rouleaux</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been replaced</source>
      <translation>Remettre le compteur à 0 après le remplacement des rouleaux</translation>
    </message>
    <message>
      <source>Reset the scan count to zero</source>
      <translation>Remettre le compteur à zéro</translation>
    </message>
    <message>
      <source>Display a notification when it is time to clean or replace the rollers</source>
      <translation>Afficher un avis lorsque les rouleaux doivent être nettoyés ou remplacés</translation>
    </message>
    <message>
      <source>You need administrative privileges to reset this counter</source>
      <translation>Vous devez disposer des droits d'administrateur pour réinitialiser ce compteur</translation>
    </message>
    <message>
      <source>You need administrative privileges to update scanner firmware</source>
      <translation>Vous devez disposer des droits d'administrateur pour mettre à jour le micrologiciel du scanner</translation>
    </message>
    <message>
      <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
      <translation>Si le micrologiciel du scanner est obsolète, cliquez sur ce bouton pour mettre le scanner à jour</translation>
    </message>
    <message>
      <source>No connection with device</source>
      <translation>Aucune connexion avec le périphérique</translation>
    </message>
    <message>
      <source>The scanner is in use by another application.</source>
      <translation>Le scanner est utilisé par une autre application.</translation>
    </message>
    <message>
      <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>Après avoir remplacé les rouleaux, cliquez sur le bouton de réinitialisation à côté du compteur « %1 » pour remettre le compteur des rouleaux à 0. Ce message ne s'affichera plus ensuite.</translation>
    </message>
    <message>
      <source>The rollers need to be cleaned</source>
      <translation>Les rouleaux doivent être nettoyés</translation>
    </message>
    <message>
      <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>Après avoir nettoyé les rouleaux, cliquez sur le bouton de réinitialisation à côté du compteur « %1 » pour remettre le compteur des rouleaux à 0. Ce message ne s'affichera plus ensuite.</translation>
    </message>
    <message>
      <source>The rollers need to be replaced</source>
      <translation>Les rouleaux doivent être remplacés</translation>
    </message>
    <message>
      <source>This option is not available with the current settings</source>
      <translation>Cette option n'est pas disponible avec les paramètres actuels</translation>
    </message>
    <message>
      <source>This option cannot be changed</source>
      <translation>Cette option ne peut pas être modifiée</translation>
    </message>
    <message>
      <source>This option cannot be adjusted</source>
      <translation>Cette option ne peut pas être ajustée</translation>
    </message>
    <message>
      <source>Detect when more than one item is being fed through at a single time</source>
      <translation>Détecter le passage simultané de plusieurs feuilles</translation>
    </message>
    <message>
      <source>Deselect "Long document" to enable this option</source>
      <translation>Désélectionnez « Document long » pour activer cette option</translation>
    </message>
    <message>
      <source>This option is always turned on</source>
      <translation>Cette option est toujours activée</translation>
    </message>
    <message>
      <source>This option is always turned off</source>
      <translation>Cette option est toujours désactivée</translation>
    </message>
    <message>
      <source>Select "%1" to enable this option</source>
      <translation>Sélectionnez « %1 » pour activer cette option</translation>
    </message>
    <message>
      <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
      <translation>Affiner la sensibilité du ou des capteurs de double alimentation</translation>
    </message>
    <message>
      <source>At least one sensor must be enabled</source>
      <translation>Au moins un capteur doit être activé</translation>
    </message>
    <message>
      <source>Stop the scan if a stapled page is being scanned</source>
      <translation>Arrêter la numérisation si une page agrafée est détectée</translation>
    </message>
    <message>
      <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
      <translation>Sélectionnez le type de document.&lt;br/&gt;« Fragile » réduit la vitesse du chargeur pour protéger les documents fragiles.</translation>
    </message>
    <message>
      <source>You must have at least one sensor checked when double-feed detection is turned on</source>
      <translation>Au moins un capteur doit être coché lorsque la détection de double alimentation est activée</translation>
    </message>
    <message>
      <source>in</source>
      <translation>po</translation>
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
      <translation>Cette option ne peut être modifiée que si les propriétés du scanner sont ouvertes depuis le Panneau de configuration de Windows</translation>
    </message>
    <message>
      <source>Print the text format template in this panel onto the pages being scanned</source>
      <translation>Imprimer le modèle de texte de ce panneau sur les pages numérisées</translation>
    </message>
    <message>
      <source>Print current date</source>
      <translation>Imprimer la date du jour</translation>
    </message>
    <message>
      <source>Print current time</source>
      <translation>Imprimer l'heure actuelle</translation>
    </message>
    <message>
      <source>Print counter value</source>
      <translation>Imprimer la valeur du compteur</translation>
    </message>
    <message>
      <source>Select on which page you want to print</source>
      <translation>Choisissez la page sur laquelle imprimer</translation>
    </message>
    <message>
      <source>Select the direction you want the text printed on the page</source>
      <translation>Choisissez le sens dans lequel le texte est imprimé sur la page</translation>
    </message>
    <message>
      <source>Select date separator</source>
      <translation>Choisir le séparateur de date</translation>
    </message>
    <message>
      <source>Select time separator</source>
      <translation>Choisir le séparateur d'heure</translation>
    </message>
    <message>
      <source>Print the characters in fixed font</source>
      <translation>Imprimer les caractères en chasse fixe</translation>
    </message>
    <message>
      <source>Clean imprinter head</source>
      <translation>Nettoyer la tête d'impression</translation>
    </message>
    <message>
      <source>Print the characters in different font style</source>
      <translation>Imprimer les caractères dans un autre style</translation>
    </message>
    <message>
      <source>Input the number of digits or spaces to be used in the counting number string</source>
      <translation>Indiquez le nombre de chiffres ou d'espaces du numéro de compteur</translation>
    </message>
    <message>
      <source>Input the number at which you want the count to start</source>
      <translation>Indiquez le nombre à partir duquel le comptage commence</translation>
    </message>
    <message>
      <source>Set the vertical position where you want printing to start.&lt;br/&gt;The horizontal position can only be set on the imprinter unit manually.</source>
      <translation>Définissez la position verticale où l'impression commence.&lt;br/&gt;La position horizontale ne se règle que manuellement sur l'unité d'impression.</translation>
    </message>
    <message>
      <source>Select the type of imprinter you want to use.</source>
      <translation>Choisissez le type d'imprimante à utiliser.</translation>
    </message>
    <message>
      <source>&lt;br/&gt;The post-imprinter prints on the front side of the page, after the scan.</source>
      <translation>&lt;br/&gt;La post-imprimante imprime sur le recto de la page, après la numérisation.</translation>
    </message>
    <message>
      <source>Input the text you want printed on the page.&lt;br/&gt;Please launch the software help file for a list of supported characters.</source>
      <translation>Saisissez le texte à imprimer sur la page.&lt;br/&gt;L'aide du logiciel donne la liste des caractères pris en charge.</translation>
    </message>
    <message>
      <source>Select a token to be added to the text template box at the current cursor position.&lt;br/&gt;You can add up to 3 tokens.</source>
      <translation>Choisissez un jeton à ajouter au modèle de texte à la position du curseur.&lt;br/&gt;Vous pouvez ajouter jusqu'à 3 jetons.</translation>
    </message>
    <message>
      <source>View a preview of approximately how the printed text will appear on the page</source>
      <translation>Afficher un aperçu approximatif du texte imprimé sur la page</translation>
    </message>
    <message>
      <source>The imprinter text may not contain the backtick (`) or non-printable ASCII characters</source>
      <translation>Le texte d'impression ne peut pas contenir d'accent grave (`) ni de caractères ASCII non imprimables</translation>
    </message>
    <message>
      <source>Maximum allowed tokens are %1</source>
      <translation>Au plus %1 jetons sont autorisés</translation>
    </message>
    <message>
      <source>The string cannot be longer than %1 characters</source>
      <translation>Le texte ne peut pas dépasser %1 caractères</translation>
    </message>
    <message>
      <source>This is approximately how the printed text will appear on the page. The horizontal position may move the printed text farther away from the page corner.&lt;br/&gt;The printed values for the template tokens will not match this preview.</source>
      <translation>Voici à peu près comment le texte imprimé apparaîtra sur la page. La position horizontale peut éloigner le texte du coin de la page.&lt;br/&gt;Les valeurs imprimées des jetons ne correspondront pas à cet aperçu.</translation>
    </message>
    <message>
      <source>{FN} - Scanner friendly name</source>
      <translation>{FN} - Nom convivial du scanner</translation>
    </message>
    <message>
      <source>Scanner friendly name (e.g. Norvy Q480 Scanner)</source>
      <translation>Nom convivial du scanner (par ex. Norvy Q480 Scanner)</translation>
    </message>
    <message>
      <source>{User} - User name</source>
      <translation>{User} - Nom d'utilisateur</translation>
    </message>
    <message>
      <source>User name (e.g. Guest)</source>
      <translation>Nom d'utilisateur (par ex. Invité)</translation>
    </message>
    <message>
      <source>{Mach} - Computer name</source>
      <translation>{Mach} - Nom de l'ordinateur</translation>
    </message>
    <message>
      <source>Computer name (e.g. Reception)</source>
      <translation>Nom de l'ordinateur (par ex. Accueil)</translation>
    </message>
    <message>
      <source>&amp;Imprinter</source>
      <translation>&amp;Imprimante</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Post-imprimante</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Pré-imprimante</translation>
    </message>
    <message>
      <source>HW IP</source>
      <translation>Traitement matériel</translation>
    </message>
    <message>
      <source>The setting was not changed.</source>
      <translation>Le paramètre n'a pas été modifié.</translation>
    </message>
    <message>
      <source>The counter was not reset.</source>
      <translation>Le compteur n'a pas été remis à zéro.</translation>
    </message>
    <message>
      <source>The connection with the scanner was lost. Close this window and open it again.</source>
      <translation>La connexion avec le scanner a été perdue. Fermez cette fenêtre et rouvrez-la.</translation>
    </message>
    <message>
      <source>The scanner service is busy. Try again later.</source>
      <translation>Le service du scanner est occupé. Réessayez plus tard.</translation>
    </message>
    <message>
      <source>The settings could not be saved to %1.</source>
      <translation>Les paramètres n'ont pas pu être enregistrés dans %1.</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanel</name>
    <message>
      <source>Firmware version:</source>
      <translation>Version du micrologiciel :</translation>
    </message>
    <message>
      <source>X.X</source>
      <translation>X.X</translation>
    </message>
    <message>
      <source>Serial number:</source>
      <translation>Numéro de série :</translation>
    </message>
    <message>
      <source>XXXXXXXXXXXXXXXXXXXXXXX</source>
      <translation>XXXXXXXXXXXXXXXXXXXXXXX</translation>
    </message>
    <message>
      <source>LLD version:</source>
      <translation>Version LLD :</translation>
    </message>
    <message>
      <source>X, XXXX, X, XX</source>
      <translation>X, XXXX, X, XX</translation>
    </message>
    <message>
      <source>Driver version:</source>
      <translation>Version du pilote :</translation>
    </message>
    <message>
      <source>X, X, X, XXXX</source>
      <translation>X, X, X, XXXX</translation>
    </message>
    <message>
      <source>First scan on:</source>
      <translation>Première numérisation :</translation>
    </message>
    <message>
      <source>XXXX XX XX</source>
      <translation>XXXX XX XX</translation>
    </message>
    <message>
      <source>Feed roller count:</source>
      <translation>Rouleau d'entraînement :</translation>
    </message>
    <message>
      <source>X</source>
      <translation>X</translation>
    </message>
    <message>
      <source>Separation roller count:</source>
      <translation>Rouleau de séparation :</translation>
    </message>
    <message>
      <source>XXXX</source>
      <translation>XXXX</translation>
    </message>
    <message>
      <source>Pick-up roller count:</source>
      <translation>Rouleau de prise :</translation>
    </message>
    <message>
      <source>Count since last cleaned:</source>
      <translation>Depuis le dernier nettoyage :</translation>
    </message>
    <message>
      <source>Total number of pages scanned:</source>
      <translation>Nombre total de pages numérisées :</translation>
    </message>
    <message>
      <source>From ADF (simplex):</source>
      <translation>Par le chargeur (recto) :</translation>
    </message>
    <message>
      <source>From ADF (duplex):</source>
      <translation>Par le chargeur (recto verso) :</translation>
    </message>
    <message>
      <source>Multifeed:</source>
      <translation>Alimentation multiple :</translation>
    </message>
    <message>
      <source>Jam:</source>
      <translation>Bourrage :</translation>
    </message>
    <message>
      <source>&amp;Show maintenance reminders</source>
      <translation>&amp;Afficher les rappels d'entretien</translation>
    </message>
    <message>
      <source>Check for &amp;firmware update</source>
      <translation>Rechercher une mise à jour du &amp;micrologiciel</translation>
    </message>
    <message>
      <source>Update</source>
      <translation>Mettre à jour</translation>
    </message>
    <message>
      <source>Tray position:</source>
      <translation>Position du bac :</translation>
    </message>
    <message>
      <source>Power settings</source>
      <translation>Paramètres d'alimentation</translation>
    </message>
    <message>
      <source>&amp;Sleep mode:</source>
      <translation>&amp;Mode veille :</translation>
    </message>
    <message>
      <source> minute(s)</source>
      <translation> minute(s)</translation>
    </message>
    <message>
      <source>&amp;Power off:</source>
      <translation>&amp;Extinction :</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanelHWIP</name>
    <message>
      <source>Select to enable this option in hardware image processing</source>
      <translation>Sélectionnez pour activer cette option dans le traitement d'image matériel</translation>
    </message>
    <message>
      <source>Reduce moiré</source>
      <translation>Réduire le moiré</translation>
    </message>
    <message>
      <source>Crop to original &amp;&amp; Straighten image</source>
      <translation>Recadrer sur l'original &amp;&amp; redresser l'image</translation>
    </message>
    <message>
      <source>Rotate image</source>
      <translation>Faire pivoter l'image</translation>
    </message>
    <message>
      <source>Skip blank originals</source>
      <translation>Ignorer les originaux vierges</translation>
    </message>
    <message>
      <source>Filter</source>
      <translation>Filtre</translation>
    </message>
    <message>
      <source>Bit depth reduction</source>
      <translation>Réduction de profondeur</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleDocPanel</name>
    <message>
      <source>&amp;Document handling:</source>
      <translation>&amp;Gestion des documents :</translation>
    </message>
    <message>
      <source>Left</source>
      <translation>Gauche</translation>
    </message>
    <message>
      <source>Center</source>
      <translation>Centre</translation>
    </message>
    <message>
      <source>Right</source>
      <translation>Droite</translation>
    </message>
    <message>
      <source>Detect &amp;stapled documents</source>
      <translation>Détecter les documents &amp;agrafés</translation>
    </message>
    <message>
      <source>&amp;Detect double feeds</source>
      <translation>&amp;Détecter les doubles alimentations</translation>
    </message>
    <message>
      <source>S&amp;ensitivity:</source>
      <translation>S&amp;ensibilité :</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Normal</translation>
    </message>
    <message>
      <source>Delicate</source>
      <translation>Fragile</translation>
    </message>
    <message>
      <source>Low</source>
      <translation>Faible</translation>
    </message>
    <message>
      <source>High</source>
      <translation>Élevée</translation>
    </message>
    <message>
      <source>Se&amp;nsors:</source>
      <translation>Ca&amp;pteurs :</translation>
    </message>
    <message>
      <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Aidez-moi à choisir les valeurs de ces options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleImprPanel</name>
    <message>
      <source>Use imprinter</source>
      <translation>Utiliser l'imprimante</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Pré-imprimante</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Post-imprimante</translation>
    </message>
    <message>
      <source>Clean</source>
      <translation>Nettoyer</translation>
    </message>
    <message>
      <source>Remaining ink:</source>
      <translation>Encre restante :</translation>
    </message>
    <message>
      <source>0.00%</source>
      <translation>0.00%</translation>
    </message>
    <message>
      <source>&amp;Text format template:</source>
      <translation>&amp;Modèle de texte :</translation>
    </message>
    <message>
      <source>Date</source>
      <translation>Date</translation>
    </message>
    <message>
      <source>Time</source>
      <translation>Heure</translation>
    </message>
    <message>
      <source>Text to be printed</source>
      <translation>Texte à imprimer</translation>
    </message>
    <message>
      <source>Counter</source>
      <translation>Compteur</translation>
    </message>
    <message>
      <source>&amp;Tokens</source>
      <translation>&amp;Jetons</translation>
    </message>
    <message>
      <source>&amp;Orientation:</source>
      <translation>&amp;Orientation :</translation>
    </message>
    <message>
      <source>Downward</source>
      <translation>Vers le bas</translation>
    </message>
    <message>
      <source>Stacked downward</source>
      <translation>Empilé vers le bas</translation>
    </message>
    <message>
      <source>Upward</source>
      <translation>Vers le haut</translation>
    </message>
    <message>
      <source>Stacked upward</source>
      <translation>Empilé vers le haut</translation>
    </message>
    <message>
      <source>&amp;Font:</source>
      <translation>&amp;Police :</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Normal</translation>
    </message>
    <message>
      <source>Bold</source>
      <translation>Gras</translation>
    </message>
    <message>
      <source>Underline</source>
      <translation>Souligné</translation>
    </message>
    <message>
      <source>Double</source>
      <translation>Double</translation>
    </message>
    <message>
      <source>&amp;Fixed width</source>
      <translation>Chasse &amp;fixe</translation>
    </message>
    <message>
      <source>&amp;Print on:</source>
      <translation>Im&amp;primer sur :</translation>
    </message>
    <message>
      <source>First page</source>
      <translation>Première page</translation>
    </message>
    <message>
      <source>All pages</source>
      <translation>Toutes les pages</translation>
    </message>
    <message>
      <source>&amp;Counters</source>
      <translation>&amp;Compteurs</translation>
    </message>
    <message>
      <source>&amp;Counter digits:</source>
      <translation>&amp;Chiffres du compteur :</translation>
    </message>
    <message>
      <source> digit(s)</source>
      <translation> chiffre(s)</translation>
    </message>
    <message>
      <source>&amp;Start at:</source>
      <translation>&amp;Commencer à :</translation>
    </message>
    <message>
      <source>&amp;Date and time</source>
      <translation>&amp;Date et heure</translation>
    </message>
    <message>
      <source>&amp;Date separator:</source>
      <translation>Séparateur de &amp;date :</translation>
    </message>
    <message>
      <source>None</source>
      <translation>Aucun</translation>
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
      <translation>Espace</translation>
    </message>
    <message>
      <source>&amp;Time Separator:</source>
      <translation>Séparateur d'&amp;heure :</translation>
    </message>
    <message>
      <source>&amp;Vertical start position:</source>
      <translation>Position de départ &amp;verticale :</translation>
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
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_impr_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Aidez-moi à choisir les valeurs de ces options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
</TS>
