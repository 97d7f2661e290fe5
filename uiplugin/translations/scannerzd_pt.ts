<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
  <context>
    <name>NQScannerQTModule</name>
    <message>
      <source>Error Occurred</source>
      <translation>Ocorreu um erro</translation>
    </message>
    <message>
      <source>Never</source>
      <translation>Nunca</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
      <translation>Informe quantos minutos o scanner aguarda antes de entrar no modo de suspensão</translation>
    </message>
    <message>
      <source>Save any changes in the sleep mode field</source>
      <translation>Salvar as alterações do modo de suspensão</translation>
    </message>
    <message>
      <source>Reset to the default sleep mode timeout</source>
      <translation>Restaurar o tempo de suspensão padrão</translation>
    </message>
    <message>
      <source>This value cannot be adjusted</source>
      <translation>Este valor não pode ser ajustado</translation>
    </message>
    <message>
      <source>This value cannot be set</source>
      <translation>Este valor não pode ser definido</translation>
    </message>
    <message>
      <source>This value cannot be reset</source>
      <translation>Este valor não pode ser restaurado</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
      <translation>Informe quantos minutos o scanner aguarda antes de se desligar</translation>
    </message>
    <message>
      <source>Save any changes in the power off field</source>
      <translation>Salvar as alterações do desligamento</translation>
    </message>
    <message>
      <source>Reset to the default power off timeout</source>
      <translation>Restaurar o tempo de desligamento padrão</translation>
    </message>
    <message>
      <source>The scanner will automatically raise the tray during scanning,&lt;BR&gt;but if you regularly scan small batches of paper,&lt;BR&gt;you may want to keep the input tray higher to save time adjusting the height automatically while scanning.</source>
      <translation>O scanner eleva a bandeja automaticamente durante a digitalização,&lt;BR&gt;mas se você digitaliza com frequência lotes pequenos de papel,&lt;BR&gt;pode manter a bandeja de entrada mais alta para poupar o tempo do ajuste automático de altura.</translation>
    </message>
    <message>
      <source>Save any changes in the tray position field</source>
      <translation>Salvar as alterações da posição da bandeja</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
      <translation>Zerar o contador depois de limpar os roletes</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been replaced</source>
      <translation>Zerar o contador depois de substituir os roletes</translation>
    </message>
    <message>
      <source>Reset the scan count to zero</source>
      <translation>Zerar o contador</translation>
    </message>
    <message>
      <source>Display a notification when it is time to clean or replace the rollers</source>
      <translation>Avisar quando for a hora de limpar ou substituir os roletes</translation>
    </message>
    <message>
      <source>You need administrative privileges to reset this counter</source>
      <translation>São necessários privilégios de administrador para zerar este contador</translation>
    </message>
    <message>
      <source>You need administrative privileges to update scanner firmware</source>
      <translation>São necessários privilégios de administrador para atualizar o firmware do scanner</translation>
    </message>
    <message>
      <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
      <translation>Se o firmware do scanner estiver desatualizado, clique neste botão para atualizar o scanner</translation>
    </message>
    <message>
      <source>No connection with device</source>
      <translation>Sem conexão com o dispositivo</translation>
    </message>
    <message>
      <source>The scanner is in use by another application.</source>
      <translation>O scanner está sendo usado por outro aplicativo.</translation>
    </message>
    <message>
      <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>Depois de substituir os roletes, clique no botão de zerar ao lado do contador "%1" para zerar o contador dos roletes. Depois disso esta mensagem não será mais exibida.</translation>
    </message>
    <message>
      <source>The rollers need to be cleaned</source>
      <translation>Os roletes precisam ser limpos</translation>
    </message>
    <message>
      <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>Depois de limpar os roletes, clique no botão de zerar ao lado do contador "%1" para zerar o contador dos roletes. Depois disso esta mensagem não será mais exibida.</translation>
    </message>
    <message>
      <source>The rollers need to be replaced</source>
      <translation>Os roletes precisam ser substituídos</translation>
    </message>
    <message>
      <source>This option is not available with the current settings</source>
      <translation>Esta opção não está disponível com as configurações atuais</translation>
    </message>
    <message>
      <source>This option cannot be changed</source>
      <translation>Esta opção não pode ser alterada</translation>
    </message>
    <message>
      <source>This option cannot be adjusted</source>
      <translation>Esta opção não pode ser ajustada</translation>
    </message>
    <message>
      <source>Detect when more than one item is being fed through at a single time</source>
      <translation>Detectar quando mais de uma folha é alimentada ao mesmo tempo</translation>
    </message>
    <message>
      <source>Deselect "Long document" to enable this option</source>
      <translation>Desmarque "Documento longo" para ativar esta opção</translation>
    </message>
    <message>
      <source>This option is always turned on</source>
      <translation>Esta opção está sempre ativada</translation>
    </message>
    <message>
      <source>This option is always turned off</source>
      <translation>Esta opção está sempre desativada</translation>
    </message>
    <message>
      <source>Select "%1" to enable this option</source>
      <translation>Selecione "%1" para ativar esta opção</translation>
    </message>
    <message>
      <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
      <translation>Ajustar a sensibilidade dos sensores de alimentação dupla</translation>
    </message>
    <message>
      <source>At least one sensor must be enabled</source>
      <translation>Pelo menos um sensor precisa estar ativado</translation>
    </message>
    <message>
      <source>Stop the scan if a stapled page is being scanned</source>
      <translation>Interromper a digitalização se uma página grampeada for digitalizada</translation>
    </message>
    <message>
      <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
      <translation>Selecione o tipo de documento.&lt;br/&gt;"Delicado" reduz a velocidade do alimentador para proteger documentos frágeis.</translation>
    </message>
    <message>
      <source>You must have at least one sensor checked when double-feed detection is turned on</source>
      <translation>É preciso marcar pelo menos um sensor quando a detecção de alimentação dupla está ativada</translation>
    </message>
    <message>
      <source>in</source>
      <translation>pol.</translation>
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
      <translation>Esta opção só pode ser alterada quando as propriedades do scanner são abertas pelo Painel de Controle do Windows</translation>
    </message>
    <message>
      <source>Print the text format template in this panel onto the pages being scanned</source>
      <translation>Imprimir o modelo de texto deste painel nas páginas digitalizadas</translation>
    </message>
    <message>
      <source>Print current date</source>
      <translation>Imprimir a data atual</translation>
    </message>
    <message>
      <source>Print current time</source>
      <translation>Imprimir a hora atual</translation>
    </message>
    <message>
      <source>Print counter value</source>
      <translation>Imprimir o valor do contador</translation>
    </message>
    <message>
      <source>Select on which page you want to print</source>
      <translation>Selecione em qual página deseja imprimir</translation>
    </message>
    <message>
      <source>Select the direction you want the text printed on the page</source>
      <translation>Selecione a direção em que o texto é impresso na página</translation>
    </message>
    <message>
      <source>Select date separator</source>
      <translation>Selecionar o separador de data</translation>
    </message>
    <message>
      <source>Select time separator</source>
      <translation>Selecionar o separador de hora</translation>
    </message>
    <message>
      <source>Print the characters in fixed font</source>
      <translation>Imprimir os caracteres com largura fixa</translation>
    </message>
    <message>
      <source>Clean imprinter head</source>
      <translation>Limpar a cabeça do impressor</translation>
    </message>
    <message>
      <source>Print the characters in different font style</source>
      <translation>Imprimir os caracteres em outro estilo de fonte</translation>
    </message>
    <message>
      <source>Input the number of digits or spaces to be used in the counting number string</source>
      <translation>Informe o número de dígitos ou espaços do número do contador</translation>
    </message>
    <message>
      <source>Input the number at which you want the count to start</source>
      <translation>Informe o número em que a contagem começa</translation>
    </message>
    <message>
      <source>Set the vertical position where you want printing to start.&lt;br/&gt;The horizontal position can only be set on the imprinter unit manually.</source>
      <translation>Defina a posição vertical em que a impressão começa.&lt;br/&gt;A posição horizontal só pode ser ajustada manualmente na unidade de impressão.</translation>
    </message>
    <message>
      <source>Select the type of imprinter you want to use.</source>
      <translation>Selecione o tipo de impressor que deseja usar.</translation>
    </message>
    <message>
      <source>&lt;br/&gt;The post-imprinter prints on the front side of the page, after the scan.</source>
      <translation>&lt;br/&gt;O pós-impressor imprime na frente da página, após a digitalização.</translation>
    </message>
    <message>
      <source>Input the text you want printed on the page.&lt;br/&gt;Please launch the software help file for a list of supported characters.</source>
      <translation>Digite o texto que deseja imprimir na página.&lt;br/&gt;Consulte a ajuda do software para ver a lista de caracteres aceitos.</translation>
    </message>
    <message>
      <source>Select a token to be added to the text template box at the current cursor position.&lt;br/&gt;You can add up to 3 tokens.</source>
      <translation>Selecione um token para adicionar ao modelo de texto na posição do cursor.&lt;br/&gt;Você pode adicionar até 3 tokens.</translation>
    </message>
    <message>
      <source>View a preview of approximately how the printed text will appear on the page</source>
      <translation>Ver uma prévia aproximada do texto impresso na página</translation>
    </message>
    <message>
      <source>The imprinter text may not contain the backtick (`) or non-printable ASCII characters</source>
      <translation>O texto do impressor não pode conter o acento grave (`) nem caracteres ASCII não imprimíveis</translation>
    </message>
    <message>
      <source>Maximum allowed tokens are %1</source>
      <translation>São permitidos no máximo %1 tokens</translation>
    </message>
    <message>
      <source>The string cannot be longer than %1 characters</source>
      <translation>O texto não pode ter mais de %1 caracteres</translation>
    </message>
    <message>
      <source>This is approximately how the printed text will appear on the page. The horizontal position may move the printed text farther away from the page corner.&lt;br/&gt;The printed values for the template tokens will not match this preview.</source>
      <translation>É assim, aproximadamente, que o texto impresso aparecerá na página. A posição horizontal pode afastar o texto do canto da página.&lt;br/&gt;Os valores impressos dos tokens não corresponderão a esta prévia.</translation>
    </message>
    <message>
      <source>{FN} - Scanner friendly name</source>
      <translation>{FN} - Nome amigável do scanner</translation>
    </message>
    <message>
      <source>Scanner friendly name (e.g. Norvy Q480 Scanner)</source>
      <translation>Nome amigável do scanner (p. ex. Norvy Q480 Scanner)</translation>
    </message>
    <message>
      <source>{User} - User name</source>
      <translation>{User} - Nome de usuário</translation>
    </message>
    <message>
      <source>User name (e.g. Guest)</source>
      <translation>Nome de usuário (p. ex. Convidado)</translation>
    </message>
    <message>
      <source>{Mach} - Computer name</source>
      <translation>{Mach} - Nome do computador</translation>
    </message>
    <message>
      <source>Computer name (e.g. Reception)</source>
      <translation>Nome do computador (p. ex. Recepção)</translation>
    </message>
    <message>
      <source>&amp;Imprinter</source>
      <translation>&amp;Impressor</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Pós-impressor</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Pré-impressor</translation>
    </message>
    <message>
      <source>HW IP</source>
      <translation>Proc. por hardware</translation>
    </message>
    <message>
      <source>The setting was not changed.</source>
      <translation>A configuração não foi alterada.</translation>
    </message>
    <message>
      <source>The counter was not reset.</source>
      <translation>O contador não foi zerado.</translation>
    </message>
    <message>
      <source>The connection with the scanner was lost. Close this window and open it again.</source>
      <translation>A conexão com o scanner foi perdida. Feche esta janela e abra-a novamente.</translation>
    </message>
    <message>
      <source>The scanner service is busy. Try again later.</source>
      <translation>O serviço do scanner está ocupado. Tente novamente mais tarde.</translation>
    </message>
    <message>
      <source>The settings could not be saved to %1.</source>
      <translation>Não foi possível salvar as configurações em %1.</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanel</name>
    <message>
      <source>Firmware version:</source>
      <translation>Versão do firmware:</translation>
    </message>
    <message>
      <source>X.X</source>
      <translation>X.X</translation>
    </message>
    <message>
      <source>Serial number:</source>
      <translation>Número de série:</translation>
    </message>
    <message>
      <source>XXXXXXXXXXXXXXXXXXXXXXX</source>
      <translation>XXXXXXXXXXXXXXXXXXXXXXX</translation>
    </message>
    <message>
      <source>LLD version:</source>
      <translation>Versão do LLD:</translation>
    </message>
    <message>
      <source>X, XXXX, X, XX</source>
      <translation>X, XXXX, X, XX</translation>
    </message>
    <message>
      <source>Driver version:</source>
      <translation>Versão do driver:</translation>
    </message>
    <message>
      <source>X, X, X, XXXX</source>
      <translation>X, X, X, XXXX</translation>
    </message>
    <message>
      <source>First scan on:</source>
      <translation>Primeira digitalização:</translation>
    </message>
    <message>
      <source>XXXX XX XX</source>
      <translation>XXXX XX XX</translation>
    </message>
    <message>
      <source>Feed roller count:</source>
      <translation>Rolete de alimentação:</translation>
    </message>
    <message>
      <source>X</source>
      <translation>X</translation>
    </message>
    <message>
      <source>Separation roller count:</source>
      <translation>Rolete de separação:</translation>
    </message>
    <message>
      <source>XXXX</source>
      <translation>XXXX</translation>
    </message>
    <message>
      <source>Pick-up roller count:</source>
      <translation>Rolete de captação:</translation>
    </message>
    <message>
      <source>Count since last cleaned:</source>
      <translation>Desde a última limpeza:</translation>
    </message>
    <message>
      <source>Total number of pages scanned:</source>
      <translation>Total de páginas digitalizadas:</translation>
    </message>
    <message>
      <source>From ADF (simplex):</source>
      <translation>Pelo ADF (simplex):</translation>
    </message>
    <message>
      <source>From ADF (duplex):</source>
      <translation>Pelo ADF (duplex):</translation>
    </message>
    <message>
      <source>Multifeed:</source>
      <translation>Alimentação múltipla:</translation>
    </message>
    <message>
      <source>Jam:</source>
      <translation>Atolamento:</translation>
    </message>
    <message>
      <source>&amp;Show maintenance reminders</source>
      <translation>&amp;Mostrar lembretes de manutenção</translation>
    </message>
    <message>
      <source>Check for &amp;firmware update</source>
      <translation>Procurar atualização de &amp;firmware</translation>
    </message>
    <message>
      <source>Update</source>
      <translation>Atualizar</translation>
    </message>
    <message>
      <source>Tray position:</source>
      <translation>Posição da bandeja:</translation>
    </message>
    <message>
      <source>Power settings</source>
      <translation>Configurações de energia</translation>
    </message>
    <message>
      <source>&amp;Sleep mode:</source>
      <translation>Modo de &amp;suspensão:</translation>
    </message>
    <message>
      <source> minute(s)</source>
      <translation> minuto(s)</translation>
    </message>
    <message>
      <source>&amp;Power off:</source>
      <translation>&amp;Desligamento:</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanelHWIP</name>
    <message>
      <source>Select to enable this option in hardware image processing</source>
      <translation>Selecione para ativar esta opção no processamento de imagem por hardware</translation>
    </message>
    <message>
      <source>Reduce moiré</source>
      <translation>Reduzir moiré</translation>
    </message>
    <message>
      <source>Crop to original &amp;&amp; Straighten image</source>
      <translation>Recortar no original &amp;&amp; endireitar a imagem</translation>
    </message>
    <message>
      <source>Rotate image</source>
      <translation>Girar a imagem</translation>
    </message>
    <message>
      <source>Skip blank originals</source>
      <translation>Ignorar originais em branco</translation>
    </message>
    <message>
      <source>Filter</source>
      <translation>Filtro</translation>
    </message>
    <message>
      <source>Bit depth reduction</source>
      <translation>Redução de profundidade</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleDocPanel</name>
    <message>
      <source>&amp;Document handling:</source>
      <translation>Manuseio de &amp;documentos:</translation>
    </message>
    <message>
      <source>Left</source>
      <translation>Esquerdo</translation>
    </message>
    <message>
      <source>Center</source>
      <translation>Central</translation>
    </message>
    <message>
      <source>Right</source>
      <translation>Direito</translation>
    </message>
    <message>
      <source>Detect &amp;stapled documents</source>
      <translation>Detectar documentos &amp;grampeados</translation>
    </message>
    <message>
      <source>&amp;Detect double feeds</source>
      <translation>&amp;Detectar alimentação dupla</translation>
    </message>
    <message>
      <source>S&amp;ensitivity:</source>
      <translation>S&amp;ensibilidade:</translation>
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
      <translation>Baixa</translation>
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
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Ajude-me a escolher os valores destas opções&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleImprPanel</name>
    <message>
      <source>Use imprinter</source>
      <translation>Usar impressor</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Pré-impressor</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Pós-impressor</translation>
    </message>
    <message>
      <source>Clean</source>
      <translation>Limpar</translation>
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
      <translation>Modelo de &amp;texto:</translation>
    </message>
    <message>
      <source>Date</source>
      <translation>Data</translation>
    </message>
    <message>
      <source>Time</source>
      <translation>Hora</translation>
    </message>
    <message>
      <source>Text to be printed</source>
      <translation>Texto a imprimir</translation>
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
      <translation>&amp;Orientação:</translation>
    </message>
    <message>
      <source>Downward</source>
      <translation>Para baixo</translation>
    </message>
    <message>
      <source>Stacked downward</source>
      <translation>Empilhado para baixo</translation>
    </message>
    <message>
      <source>Upward</source>
      <translation>Para cima</translation>
    </message>
    <message>
      <source>Stacked upward</source>
      <translation>Empilhado para cima</translation>
    </message>
    <message>
      <source>&amp;Font:</source>
      <translation>&amp;Fonte:</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Normal</translation>
    </message>
    <message>
      <source>Bold</source>
      <translation>Negrito</translation>
    </message>
    <message>
      <source>Underline</source>
      <translation>Sublinhado</translation>
    </message>
    <message>
      <source>Double</source>
      <translation>Duplo</translation>
    </message>
    <message>
      <source>&amp;Fixed width</source>
      <translation>Largura &amp;fixa</translation>
    </message>
    <message>
      <source>&amp;Print on:</source>
      <translation>Im&amp;primir em:</translation>
    </message>
    <message>
      <source>First page</source>
      <translation>Primeira página</translation>
    </message>
    <message>
      <source>All pages</source>
      <translation>Todas as páginas</translation>
    </message>
    <message>
      <source>&amp;Counters</source>
      <translation>&amp;Contadores</translation>
    </message>
    <message>
      <source>&amp;Counter digits:</source>
      <translation>&amp;Dígitos do contador:</translation>
    </message>
    <message>
      <source> digit(s)</source>
      <translation> dígito(s)</translation>
    </message>
    <message>
      <source>&amp;Start at:</source>
      <translation>&amp;Começar em:</translation>
    </message>
    <message>
      <source>&amp;Date and time</source>
      <translation>&amp;Data e hora</translation>
    </message>
    <message>
      <source>&amp;Date separator:</source>
      <translation>Separador de &amp;data:</translation>
    </message>
    <message>
      <source>None</source>
      <translation>Nenhum</translation>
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
      <translation>Espaço</translation>
    </message>
    <message>
      <source>&amp;Time Separator:</source>
      <translation>Separador de &amp;hora:</translation>
    </message>
    <message>
      <source>&amp;Vertical start position:</source>
      <translation>Posição inicial &amp;vertical:</translation>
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
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_impr_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Ajude-me a escolher os valores destas opções&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
</TS>
