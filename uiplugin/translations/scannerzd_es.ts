<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
  <context>
    <name>NQScannerQTModule</name>
    <message>
      <source>Error Occurred</source>
      <translation>Se ha producido un error</translation>
    </message>
    <message>
      <source>Never</source>
      <translation>Nunca</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
      <translation>Indique cuántos minutos espera el escáner antes de pasar al modo de reposo</translation>
    </message>
    <message>
      <source>Save any changes in the sleep mode field</source>
      <translation>Guardar los cambios del modo de reposo</translation>
    </message>
    <message>
      <source>Reset to the default sleep mode timeout</source>
      <translation>Restablecer el tiempo de reposo predeterminado</translation>
    </message>
    <message>
      <source>This value cannot be adjusted</source>
      <translation>Este valor no se puede ajustar</translation>
    </message>
    <message>
      <source>This value cannot be set</source>
      <translation>Este valor no se puede establecer</translation>
    </message>
    <message>
      <source>This value cannot be reset</source>
      <translation>Este valor no se puede restablecer</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
      <translation>Indique cuántos minutos espera el escáner antes de apagarse</translation>
    </message>
    <message>
      <source>Save any changes in the power off field</source>
      <translation>Guardar los cambios del apagado</translation>
    </message>
    <message>
      <source>Reset to the default power off timeout</source>
      <translation>Restablecer el tiempo de apagado predeterminado</translation>
    </message>
    <message>
      <source>The scanner will automatically raise the tray during scanning,&lt;BR&gt;but if you regularly scan small batches of paper,&lt;BR&gt;you may want to keep the input tray higher to save time adjusting the height automatically while scanning.</source>
      <translation>El escáner eleva la bandeja automáticamente durante el escaneo,&lt;BR&gt;pero si escanea a menudo lotes pequeños de papel,&lt;BR&gt;puede mantener la bandeja de entrada más alta para ahorrar el tiempo del ajuste automático de altura.</translation>
    </message>
    <message>
      <source>Save any changes in the tray position field</source>
      <translation>Guardar los cambios de la posición de la bandeja</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
      <translation>Poner a 0 el contador tras limpiar los rodillos</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been replaced</source>
      <translation>Poner a 0 el contador tras sustituir los rodillos</translation>
    </message>
    <message>
      <source>Reset the scan count to zero</source>
      <translation>Poner el contador a cero</translation>
    </message>
    <message>
      <source>Display a notification when it is time to clean or replace the rollers</source>
      <translation>Avisar cuando haya que limpiar o sustituir los rodillos</translation>
    </message>
    <message>
      <source>You need administrative privileges to reset this counter</source>
      <translation>Necesita privilegios de administrador para restablecer este contador</translation>
    </message>
    <message>
      <source>You need administrative privileges to update scanner firmware</source>
      <translation>Necesita privilegios de administrador para actualizar el firmware del escáner</translation>
    </message>
    <message>
      <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
      <translation>Si el firmware del escáner está desactualizado, haga clic en este botón para actualizar el escáner</translation>
    </message>
    <message>
      <source>No connection with device</source>
      <translation>Sin conexión con el dispositivo</translation>
    </message>
    <message>
      <source>The scanner is in use by another application.</source>
      <translation>Otra aplicación está usando el escáner.</translation>
    </message>
    <message>
      <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>Tras sustituir los rodillos, haga clic en el botón de restablecer junto al contador «%1» para poner a 0 el contador de los rodillos. Después este mensaje dejará de mostrarse.</translation>
    </message>
    <message>
      <source>The rollers need to be cleaned</source>
      <translation>Hay que limpiar los rodillos</translation>
    </message>
    <message>
      <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>Tras limpiar los rodillos, haga clic en el botón de restablecer junto al contador «%1» para poner a 0 el contador de los rodillos. Después este mensaje dejará de mostrarse.</translation>
    </message>
    <message>
      <source>The rollers need to be replaced</source>
      <translation>Hay que sustituir los rodillos</translation>
    </message>
    <message>
      <source>This option is not available with the current settings</source>
      <translation>Esta opción no está disponible con la configuración actual</translation>
    </message>
    <message>
      <source>This option cannot be changed</source>
      <translation>Esta opción no se puede cambiar</translation>
    </message>
    <message>
      <source>This option cannot be adjusted</source>
      <translation>Esta opción no se puede ajustar</translation>
    </message>
    <message>
      <source>Detect when more than one item is being fed through at a single time</source>
      <translation>Detectar cuando entra más de una hoja a la vez</translation>
    </message>
    <message>
      <source>Deselect "Long document" to enable this option</source>
      <translation>Desactive «Documento largo» para habilitar esta opción</translation>
    </message>
    <message>
      <source>This option is always turned on</source>
      <translation>Esta opción está siempre activada</translation>
    </message>
    <message>
      <source>This option is always turned off</source>
      <translation>Esta opción está siempre desactivada</translation>
    </message>
    <message>
      <source>Select "%1" to enable this option</source>
      <translation>Seleccione «%1» para habilitar esta opción</translation>
    </message>
    <message>
      <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
      <translation>Ajustar la sensibilidad de los sensores de doble alimentación</translation>
    </message>
    <message>
      <source>At least one sensor must be enabled</source>
      <translation>Debe haber al menos un sensor activado</translation>
    </message>
    <message>
      <source>Stop the scan if a stapled page is being scanned</source>
      <translation>Detener el escaneo si se escanea una página grapada</translation>
    </message>
    <message>
      <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
      <translation>Seleccione el tipo de documento.&lt;br/&gt;«Delicado» reduce la velocidad del alimentador para proteger los documentos frágiles.</translation>
    </message>
    <message>
      <source>You must have at least one sensor checked when double-feed detection is turned on</source>
      <translation>Debe marcar al menos un sensor cuando la detección de doble alimentación está activada</translation>
    </message>
    <message>
      <source>in</source>
      <translation>pulg.</translation>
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
      <translation>Esta opción solo se puede cambiar cuando las propiedades del escáner se abren desde el Panel de control de Windows</translation>
    </message>
    <message>
      <source>Print the text format template in this panel onto the pages being scanned</source>
      <translation>Imprimir la plantilla de texto de este panel en las páginas escaneadas</translation>
    </message>
    <message>
      <source>Print current date</source>
      <translation>Imprimir la fecha actual</translation>
    </message>
    <message>
      <source>Print current time</source>
      <translation>Imprimir la hora actual</translation>
    </message>
    <message>
      <source>Print counter value</source>
      <translation>Imprimir el valor del contador</translation>
    </message>
    <message>
      <source>Select on which page you want to print</source>
      <translation>Seleccione en qué página desea imprimir</translation>
    </message>
    <message>
      <source>Select the direction you want the text printed on the page</source>
      <translation>Seleccione la dirección en que se imprime el texto en la página</translation>
    </message>
    <message>
      <source>Select date separator</source>
      <translation>Seleccionar el separador de fecha</translation>
    </message>
    <message>
      <source>Select time separator</source>
      <translation>Seleccionar el separador de hora</translation>
    </message>
    <message>
      <source>Print the characters in fixed font</source>
      <translation>Imprimir los caracteres con ancho fijo</translation>
    </message>
    <message>
      <source>Clean imprinter head</source>
      <translation>Limpiar el cabezal del impresor</translation>
    </message>
    <message>
      <source>Print the characters in different font style</source>
      <translation>Imprimir los caracteres con otro estilo de fuente</translation>
    </message>
    <message>
      <source>Input the number of digits or spaces to be used in the counting number string</source>
      <translation>Indique el número de dígitos o espacios del número de contador</translation>
    </message>
    <message>
      <source>Input the number at which you want the count to start</source>
      <translation>Indique el número en el que empieza la cuenta</translation>
    </message>
    <message>
      <source>Set the vertical position where you want printing to start.&lt;br/&gt;The horizontal position can only be set on the imprinter unit manually.</source>
      <translation>Defina la posición vertical en la que empieza la impresión.&lt;br/&gt;La posición horizontal solo se ajusta a mano en la unidad de impresión.</translation>
    </message>
    <message>
      <source>Select the type of imprinter you want to use.</source>
      <translation>Seleccione el tipo de impresor que desea usar.</translation>
    </message>
    <message>
      <source>&lt;br/&gt;The post-imprinter prints on the front side of the page, after the scan.</source>
      <translation>&lt;br/&gt;El posimpresor imprime en el anverso de la página, después del escaneo.</translation>
    </message>
    <message>
      <source>Input the text you want printed on the page.&lt;br/&gt;Please launch the software help file for a list of supported characters.</source>
      <translation>Escriba el texto que desea imprimir en la página.&lt;br/&gt;Consulte la ayuda del software para ver la lista de caracteres admitidos.</translation>
    </message>
    <message>
      <source>Select a token to be added to the text template box at the current cursor position.&lt;br/&gt;You can add up to 3 tokens.</source>
      <translation>Seleccione un token para añadirlo a la plantilla de texto en la posición del cursor.&lt;br/&gt;Puede añadir hasta 3 tokens.</translation>
    </message>
    <message>
      <source>View a preview of approximately how the printed text will appear on the page</source>
      <translation>Ver una vista previa aproximada del texto impreso en la página</translation>
    </message>
    <message>
      <source>The imprinter text may not contain the backtick (`) or non-printable ASCII characters</source>
      <translation>El texto del impresor no puede contener el acento grave (`) ni caracteres ASCII no imprimibles</translation>
    </message>
    <message>
      <source>Maximum allowed tokens are %1</source>
      <translation>Se permiten como máximo %1 tokens</translation>
    </message>
    <message>
      <source>The string cannot be longer than %1 characters</source>
      <translation>El texto no puede tener más de %1 caracteres</translation>
    </message>
    <message>
      <source>This is approximately how the printed text will appear on the page. The horizontal position may move the printed text farther away from the page corner.&lt;br/&gt;The printed values for the template tokens will not match this preview.</source>
      <translation>Así aparecerá aproximadamente el texto impreso en la página. La posición horizontal puede alejar el texto de la esquina de la página.&lt;br/&gt;Los valores impresos de los tokens no coincidirán con esta vista previa.</translation>
    </message>
    <message>
      <source>{FN} - Scanner friendly name</source>
      <translation>{FN} - Nombre descriptivo del escáner</translation>
    </message>
    <message>
      <source>Scanner friendly name (e.g. Norvy Q480 Scanner)</source>
      <translation>Nombre descriptivo del escáner (p. ej. Norvy Q480 Scanner)</translation>
    </message>
    <message>
      <source>{User} - User name</source>
      <translation>{User} - Nombre de usuario</translation>
    </message>
    <message>
      <source>User name (e.g. Guest)</source>
      <translation>Nombre de usuario (p. ej. Invitado)</translation>
    </message>
    <message>
      <source>{Mach} - Computer name</source>
      <translation>{Mach} - Nombre del equipo</translation>
    </message>
    <message>
      <source>Computer name (e.g. Reception)</source>
      <translation>Nombre del equipo (p. ej. Recepción)</translation>
    </message>
    <message>
      <source>&amp;Imprinter</source>
      <translation>&amp;Impresor</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Posimpresor</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Preimpresor</translation>
    </message>
    <message>
      <source>HW IP</source>
      <translation>Proc. por hardware</translation>
    </message>
    <message>
      <source>The setting was not changed.</source>
      <translation>No se ha cambiado el ajuste.</translation>
    </message>
    <message>
      <source>The counter was not reset.</source>
      <translation>El contador no se ha restablecido.</translation>
    </message>
    <message>
      <source>The connection with the scanner was lost. Close this window and open it again.</source>
      <translation>Se ha perdido la conexión con el escáner. Cierre esta ventana y vuelva a abrirla.</translation>
    </message>
    <message>
      <source>The scanner service is busy. Try again later.</source>
      <translation>El servicio del escáner está ocupado. Vuelva a intentarlo más tarde.</translation>
    </message>
    <message>
      <source>The settings could not be saved to %1.</source>
      <translation>No se han podido guardar los ajustes en %1.</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanel</name>
    <message>
      <source>Firmware version:</source>
      <translation>Versión de firmware:</translation>
    </message>
    <message>
      <source>X.X</source>
      <translation>X.X</translation>
    </message>
    <message>
      <source>Serial number:</source>
      <translation>Número de serie:</translation>
    </message>
    <message>
      <source>XXXXXXXXXXXXXXXXXXXXXXX</source>
      <translation>XXXXXXXXXXXXXXXXXXXXXXX</translation>
    </message>
    <message>
      <source>LLD version:</source>
      <translation>Versión de LLD:</translation>
    </message>
    <message>
      <source>X, XXXX, X, XX</source>
      <translation>X, XXXX, X, XX</translation>
    </message>
    <message>
      <source>Driver version:</source>
      <translation>Versión del controlador:</translation>
    </message>
    <message>
      <source>X, X, X, XXXX</source>
      <translation>X, X, X, XXXX</translation>
    </message>
    <message>
      <source>First scan on:</source>
      <translation>Primer escaneo:</translation>
    </message>
    <message>
      <source>XXXX XX XX</source>
      <translation>XXXX XX XX</translation>
    </message>
    <message>
      <source>Feed roller count:</source>
      <translation>Rodillo de alimentación:</translation>
    </message>
    <message>
      <source>X</source>
      <translation>X</translation>
    </message>
    <message>
      <source>Separation roller count:</source>
      <translation>Rodillo de separación:</translation>
    </message>
    <message>
      <source>XXXX</source>
      <translation>XXXX</translation>
    </message>
    <message>
      <source>Pick-up roller count:</source>
      <translation>Rodillo de recogida:</translation>
    </message>
    <message>
      <source>Count since last cleaned:</source>
      <translation>Desde la última limpieza:</translation>
    </message>
    <message>
      <source>Total number of pages scanned:</source>
      <translation>Total de páginas escaneadas:</translation>
    </message>
    <message>
      <source>From ADF (simplex):</source>
      <translation>Desde el ADF (una cara):</translation>
    </message>
    <message>
      <source>From ADF (duplex):</source>
      <translation>Desde el ADF (dos caras):</translation>
    </message>
    <message>
      <source>Multifeed:</source>
      <translation>Alimentación múltiple:</translation>
    </message>
    <message>
      <source>Jam:</source>
      <translation>Atasco:</translation>
    </message>
    <message>
      <source>&amp;Show maintenance reminders</source>
      <translation>&amp;Mostrar avisos de mantenimiento</translation>
    </message>
    <message>
      <source>Check for &amp;firmware update</source>
      <translation>Buscar actualización de &amp;firmware</translation>
    </message>
    <message>
      <source>Update</source>
      <translation>Actualizar</translation>
    </message>
    <message>
      <source>Tray position:</source>
      <translation>Posición de la bandeja:</translation>
    </message>
    <message>
      <source>Power settings</source>
      <translation>Configuración de energía</translation>
    </message>
    <message>
      <source>&amp;Sleep mode:</source>
      <translation>Modo de &amp;reposo:</translation>
    </message>
    <message>
      <source> minute(s)</source>
      <translation> minuto(s)</translation>
    </message>
    <message>
      <source>&amp;Power off:</source>
      <translation>&amp;Apagado:</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanelHWIP</name>
    <message>
      <source>Select to enable this option in hardware image processing</source>
      <translation>Seleccione para activar esta opción en el procesamiento de imagen por hardware</translation>
    </message>
    <message>
      <source>Reduce moiré</source>
      <translation>Reducir el muaré</translation>
    </message>
    <message>
      <source>Crop to original &amp;&amp; Straighten image</source>
      <translation>Recortar al original &amp;&amp; enderezar la imagen</translation>
    </message>
    <message>
      <source>Rotate image</source>
      <translation>Girar la imagen</translation>
    </message>
    <message>
      <source>Skip blank originals</source>
      <translation>Omitir originales en blanco</translation>
    </message>
    <message>
      <source>Filter</source>
      <translation>Filtro</translation>
    </message>
    <message>
      <source>Bit depth reduction</source>
      <translation>Reducción de profundidad</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleDocPanel</name>
    <message>
      <source>&amp;Document handling:</source>
      <translation>Manejo de &amp;documentos:</translation>
    </message>
    <message>
      <source>Left</source>
      <translation>Izquierda</translation>
    </message>
    <message>
      <source>Center</source>
      <translation>Centro</translation>
    </message>
    <message>
      <source>Right</source>
      <translation>Derecha</translation>
    </message>
    <message>
      <source>Detect &amp;stapled documents</source>
      <translation>Detectar documentos &amp;grapados</translation>
    </message>
    <message>
      <source>&amp;Detect double feeds</source>
      <translation>&amp;Detectar doble alimentación</translation>
    </message>
    <message>
      <source>S&amp;ensitivity:</source>
      <translation>S&amp;ensibilidad:</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Normal</translation>
    </message>
    <message>
      <source>Delicate</source>
      <translation>Delicado</translation>
    </message>
    <message>
      <source>Low</source>
      <translation>Baja</translation>
    </message>
    <message>
      <source>High</source>
      <translation>Alta</translation>
    </message>
    <message>
      <source>Se&amp;nsors:</source>
      <translation>Se&amp;nsores:</translation>
    </message>
    <message>
      <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Ayúdeme a elegir los valores de estas opciones&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleImprPanel</name>
    <message>
      <source>Use imprinter</source>
      <translation>Usar impresor</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Preimpresor</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Posimpresor</translation>
    </message>
    <message>
      <source>Clean</source>
      <translation>Limpiar</translation>
    </message>
    <message>
      <source>Remaining ink:</source>
      <translation>Tinta restante:</translation>
    </message>
    <message>
      <source>0.00%</source>
      <translation>0.00%</translation>
    </message>
    <message>
      <source>&amp;Text format template:</source>
      <translation>Plantilla de &amp;texto:</translation>
    </message>
    <message>
      <source>Date</source>
      <translation>Fecha</translation>
    </message>
    <message>
      <source>Time</source>
      <translation>Hora</translation>
    </message>
    <message>
      <source>Text to be printed</source>
      <translation>Texto que se imprimirá</translation>
    </message>
    <message>
      <source>Counter</source>
      <translation>Contador</translation>
    </message>
    <message>
      <source>&amp;Tokens</source>
      <translation>&amp;Tokens</translation>
    </message>
    <message>
      <source>&amp;Orientation:</source>
      <translation>&amp;Orientación:</translation>
    </message>
    <message>
      <source>Downward</source>
      <translation>Hacia abajo</translation>
    </message>
    <message>
      <source>Stacked downward</source>
      <translation>Apilado hacia abajo</translation>
    </message>
    <message>
      <source>Upward</source>
      <translation>Hacia arriba</translation>
    </message>
    <message>
      <source>Stacked upward</source>
      <translation>Apilado hacia arriba</translation>
    </message>
    <message>
      <source>&amp;Font:</source>
      <translation>&amp;Fuente:</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Normal</translation>
    </message>
    <message>
      <source>Bold</source>
      <translation>Negrita</translation>
    </message>
    <message>
      <source>Underline</source>
      <translation>Subrayado</translation>
    </message>
    <message>
      <source>Double</source>
      <translation>Doble</translation>
    </message>
    <message>
      <source>&amp;Fixed width</source>
      <translation>Ancho &amp;fijo</translation>
    </message>
    <message>
      <source>&amp;Print on:</source>
      <translation>Im&amp;primir en:</translation>
    </message>
    <message>
      <source>First page</source>
      <translation>Primera página</translation>
    </message>
    <message>
      <source>All pages</source>
      <translation>Todas las páginas</translation>
    </message>
    <message>
      <source>&amp;Counters</source>
      <translation>&amp;Contadores</translation>
    </message>
    <message>
      <source>&amp;Counter digits:</source>
      <translation>&amp;Dígitos del contador:</translation>
    </message>
    <message>
      <source> digit(s)</source>
      <translation> dígito(s)</translation>
    </message>
    <message>
      <source>&amp;Start at:</source>
      <translation>&amp;Empezar en:</translation>
    </message>
    <message>
      <source>&amp;Date and time</source>
      <translation>&amp;Fecha y hora</translation>
    </message>
    <message>
      <source>&amp;Date separator:</source>
      <translation>Separador de &amp;fecha:</translation>
    </message>
    <message>
      <source>None</source>
      <translation>Ninguno</translation>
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
      <translation>Espacio</translation>
    </message>
    <message>
      <source>&amp;Time Separator:</source>
      <translation>Separador de &amp;hora:</translation>
    </message>
    <message>
      <source>&amp;Vertical start position:</source>
      <translation>Posición inicial &amp;vertical:</translation>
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
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_impr_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Ayúdeme a elegir los valores de estas opciones&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
</TS>
